// Decoded blocks, shared by the builder, the line plans and the runner: the records, the block
// store and its look-up.
#pragma once

#include "runtime/core/interp_blocks.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The builder decodes four words at a time in vector lanes (x86-64 hosts).
#if defined(__SSE2__) && defined(__x86_64__)
#define BLOCK_VECTOR_BUILD 1
#else
#define BLOCK_VECTOR_BUILD 0
#endif

#include "runtime/core/interp_hooks.h"
#include "platform/env.h"
#include "runtime/core/bus.h"
#include "runtime/core/bus_fast_store.h"
#include "runtime/core/callout.h"
#include "runtime/trace/record_frame.h"
#include "runtime/core/draw_distance.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/interp_decode.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/gte/pgxp.h"

#if defined(__GNUC__)
#define BLOCK_LIKELY(x) __builtin_expect(!!(x), 1)
#define BLOCK_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define BLOCK_INLINE inline __attribute__((always_inline))
#else
#define BLOCK_LIKELY(x) (x)
#define BLOCK_UNLIKELY(x) (x)
#define BLOCK_INLINE inline
#endif

// The helpers defined here are static: each file keeps its own copy of those it uses, inlined
// where they are hot, as when the blocks were one file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

namespace interp_blocks_detail {

// Handlers of the plain runner. R_NOP..R_LUI read and write registers only and cannot fault:
// a branch runs them inline as its delay slot.
enum Runner : uint8_t {
    R_STEP,
    R_NOP, R_SLL, R_SRL, R_SRA, R_SLLV, R_SRLV, R_SRAV, R_ADDU, R_SUBU, R_AND, R_OR, R_XOR, R_NOR,
    R_SLT, R_SLTU, R_ADDIU, R_SLTI, R_SLTIU, R_ANDI, R_ORI, R_XORI, R_LUI,
    R_LW, R_LH, R_LHU, R_LB, R_LBU, R_SW, R_SH, R_SB, R_KLW,
    R_BEQ, R_BNE, R_BLEZ, R_BGTZ, R_BLTZ, R_BGEZ, R_BLTZAL, R_BGEZAL, R_J, R_JR, R_JAL, R_JALR,
    R_COUNT
};

constexpr bool simple_runner(uint8_t k) { return k >= R_NOP && k <= R_LUI; }
// What a branch runs as its delay slot in the block: a register-only instruction, or a RAM load
// or store outside kernel code (a kernel word load, delayed past the branch, steps with it).
constexpr bool slot_runner(uint8_t k) { return k >= R_NOP && k <= R_SB; }

// A block record: the step's decode of one word (Decoded) without the immediate, which the
// handlers read from the word in the form each uses (runner_imm), and without the interlock
// step's scoreboard indices, which are the mask's registers (and slot 32 for the unused entries,
// every_form_leaves_an_entry). The mask is worked out when a tick first needs it
// (interlock_mask): most records only ever run on a quiet scoreboard.
struct BlockOp {
    uint32_t pc;
    uint32_t word;
    uint8_t op;
    uint8_t rs, rt, rd;
    uint8_t sa;
    uint8_t flags;
    uint8_t dest;     // general register the instruction writes (0: none)
    uint8_t runner;   // the handler (R_STEP: run as one step)
    mutable uint32_t mask;   // general registers the interlock step clears (bit 0 never), or
                             // MASK_UNKNOWN until a tick asks
};
static_assert(sizeof(BlockOp) == 20, "two eight-byte writes and a four-byte one a record");

// The immediate handler K reads: zero-extended for the logical immediates, shifted for LUI, the
// jump field for J, sign-extended for everything else that has one.
template <uint8_t K>
static BLOCK_INLINE uint32_t runner_imm(const BlockOp& d) {
    if constexpr (K == R_ANDI || K == R_ORI || K == R_XORI) return d.word & 0xFFFF;
    else if constexpr (K == R_LUI) return d.word << 16;
    else if constexpr (K == R_J || K == R_JAL) return d.word & 0x3FFFFFF;
    else return uint32_t(int32_t(int16_t(uint16_t(d.word))));
}

constexpr uint32_t OP_COUNT = OP_BAIL_COP2 + 1;

// The plain runner's handler of each operation (R_STEP: run as one step), for code outside and
// inside kernel RAM and ROM. Loads there are delayed by one instruction: R_KLW for a word, the
// step for the others.
constexpr uint8_t runner_of(uint32_t op, bool kernel) {
    switch (op) {
    case OP_NOP: case OP_SPECIAL_NOP: return R_NOP;
    case OP_SLL: return R_SLL;
    case OP_SRL: return R_SRL;
    case OP_SRA: return R_SRA;
    case OP_SLLV: return R_SLLV;
    case OP_SRLV: return R_SRLV;
    case OP_SRAV: return R_SRAV;
    case OP_ADDU: return R_ADDU;
    case OP_SUBU: return R_SUBU;
    case OP_AND: return R_AND;
    case OP_OR: return R_OR;
    case OP_XOR: return R_XOR;
    case OP_NOR: return R_NOR;
    case OP_SLT: return R_SLT;
    case OP_SLTU: return R_SLTU;
    case OP_ADDIU: return R_ADDIU;
    case OP_SLTI: return R_SLTI;
    case OP_SLTIU: return R_SLTIU;
    case OP_ANDI: return R_ANDI;
    case OP_ORI: return R_ORI;
    case OP_XORI: return R_XORI;
    case OP_LUI: return R_LUI;
    case OP_LW: return kernel ? R_KLW : R_LW;
    case OP_LH: return kernel ? R_STEP : R_LH;
    case OP_LHU: return kernel ? R_STEP : R_LHU;
    case OP_LB: return kernel ? R_STEP : R_LB;
    case OP_LBU: return kernel ? R_STEP : R_LBU;
    case OP_SW: return R_SW;
    case OP_SH: return R_SH;
    case OP_SB: return R_SB;
    case OP_BEQ: return R_BEQ;
    case OP_BNE: return R_BNE;
    case OP_BLEZ: return R_BLEZ;
    case OP_BGTZ: return R_BGTZ;
    case OP_BLTZ: return R_BLTZ;
    case OP_BGEZ: return R_BGEZ;
    case OP_BLTZAL: return R_BLTZAL;
    case OP_BGEZAL: return R_BGEZAL;
    case OP_J: return R_J;
    case OP_JR: return R_JR;
    case OP_JAL: return R_JAL;
    case OP_JALR: return R_JALR;
    default: return R_STEP;
    }
}

// How an operation ends a block: a branch or jump (with its delay slot), or on its own (COP0,
// SYSCALL, BREAK and the words the step bails on).
enum : uint8_t { FLOW_ON, FLOW_TRANSFER, FLOW_ENDS };

constexpr uint8_t flow_of(uint32_t op) {
    switch (op) {
    case OP_BLTZ: case OP_BGEZ: case OP_BLTZAL: case OP_BGEZAL: case OP_BAIL_REGIMM: case OP_J: case OP_JAL:
    case OP_BEQ: case OP_BNE: case OP_BLEZ: case OP_BGTZ: case OP_JR: case OP_JALR:
        return FLOW_TRANSFER;
    case OP_MFC0: case OP_MTC0: case OP_RFE: case OP_SYSCALL: case OP_BREAK: case OP_BAIL_PRIMARY:
    case OP_BAIL_COP0: case OP_BAIL_COP2:
        return FLOW_ENDS;
    default:
        return FLOW_ON;
    }
}

struct RunnerTable {
    uint8_t runner[2][OP_COUNT];
    uint8_t flow[OP_COUNT];
};

constexpr RunnerTable make_runner_table() {
    RunnerTable t{};
    for (uint32_t op = 0; op < OP_COUNT; ++op) {
        t.runner[0][op] = runner_of(op, false);
        t.runner[1][op] = runner_of(op, true);
        t.flow[op] = flow_of(op);
    }
    return t;
}

constexpr RunnerTable runner_table = make_runner_table();

static inline uint8_t runner_for(const Decoded& d, bool kernel) {
    const uint8_t k = runner_table.runner[kernel][d.op];
    // A kernel word load into r0 changes no register: nothing to delay.
    if (k == R_KLW && d.rt == 0) return R_LW;
    // A register-only instruction that writes r0 changes nothing at all.
    return simple_runner(k) && d.dest == 0 ? uint8_t(R_NOP) : k;
}

// ---- The builder's decode ----

// interp_decode and runner_for in a form the builder runs without branches: what the opcode
// fields decide (keys as the decode's forms, and one more for the all-zero word, a NOP) is one
// table entry per code region (outside, inside kernel RAM and ROM), and the record is written
// a few bytes at a time (bytes op..runner and mask..clear eight at once), each the entry's
// template with the word's fields masked and combined into it as the entry says. COP0 and COP2
// words take the full decode, out of the builder's loop.
enum : uint8_t {
    FORM_FULL = 1,        // the word needs the full decode
    FORM_TRANSFER = 2,    // a branch or jump: its delay slot closes the block
    FORM_ENDS = 4,        // ends the block on its own
    FORM_LOAD_STEP = 8,   // a load the step runs
    FORM_KLW = 16,        // a kernel word load: into r0 it runs as a plain one
};

// Four dwords, as the builder's vector path loads them: record bytes op..rd and sa..runner,
// dest_shift..to_nop, use_fields.
struct alignas(16) BlockForm {
    uint64_t mid;              // record bytes op..runner with the word's fields zero (r31 as dest)
    uint8_t dest_shift;        // moves the destination field of record_from_form's fields to the
                               // dest byte (0: none moves there)
    uint8_t holds;             // F_LINE_HELD when its handler leaves the cache tags alone (holds_line)
    uint8_t special;           // FORM_* bits: anything but a plain record that goes on
    uint8_t to_nop;            // runner ^ R_NOP for a register-only form with a destination field:
                               // written to r0 it changes nothing (0: keeps its runner)
    uint32_t use_fields;       // the word's rs, rt and rd bits where the interlock step names them;
                               // bit 0 set when it names r31
};
static_assert(sizeof(BlockForm) == 16, "one entry a power of two: the index is a shift");

constexpr uint32_t FORM_NOP = interp_decode_detail::FORM_KEYS;

struct BlockForms {
    BlockForm form[2][FORM_NOP + 1];
};

// Records whose handler leaves the instruction cache's tags alone: the record after one finds
// its word's line as the fetch before left it.
constexpr bool holds_line(uint8_t runner) {
    return runner != R_STEP && runner != R_SW && runner != R_SH && runner != R_SB;
}

constexpr BlockForms make_block_forms() {
    using namespace interp_decode_detail;
    BlockForms t{};
    for (uint32_t kernel = 0; kernel < 2; ++kernel) {
        for (uint32_t k = 0; k <= FORM_NOP; ++k) {
            const DecodeForm f = k == FORM_NOP ? special_form(0) : decode_forms.form[k];
            const uint8_t op = k == FORM_NOP ? uint8_t(OP_NOP) : f.op;
            const uint8_t runner = runner_table.runner[kernel][op];
            BlockForm& b = t.form[kernel][k];
            b.mid = uint64_t(op) | uint64_t(f.flags) << 40 | uint64_t(f.dest == DEST_RA ? 31 : 0) << 48 |
                    uint64_t(runner) << 56;
            b.dest_shift = f.dest == DEST_RT ? 32 : f.dest == DEST_RD ? 24 : 0;
            b.holds = holds_line(runner) ? F_LINE_HELD : 0;
            b.to_nop = simple_runner(runner) && b.dest_shift != 0 ? uint8_t(runner ^ R_NOP) : 0;
            b.use_fields = ((f.use & USE_RS) ? 31u << 21 : 0) | ((f.use & USE_RT) ? 31u << 16 : 0) |
                           ((f.use & USE_RD) ? 31u << 11 : 0) | ((f.use & USE_RA) ? 1u : 0);
            const uint8_t flow = runner_table.flow[op];
            b.special = uint8_t((k == 0x10 || k == 0x12 ? FORM_FULL : 0) | (flow == FLOW_TRANSFER ? FORM_TRANSFER : 0) |
                                (flow == FLOW_ENDS ? FORM_ENDS : 0) |
                                ((f.flags & F_LOAD) != 0 && runner == R_STEP ? FORM_LOAD_STEP : 0) |
                                (runner == R_KLW ? FORM_KLW : 0));
        }
    }
    return t;
}

constexpr BlockForms block_forms = make_block_forms();

// No form names all four of rs, rt, rd and r31, so the interlock step's clears always include
// an unused entry, which clears slot 32 (the ticks below rely on it).
constexpr bool every_form_leaves_an_entry() {
    using namespace interp_decode_detail;
    for (uint32_t k = 0; k < FORM_KEYS; ++k)
        if (decode_forms.form[k].use == (USE_RS | USE_RT | USE_RD | USE_RA)) return false;
    return true;
}
static_assert(every_form_leaves_an_entry(), "the ticks clear slot 32 unconditionally");

constexpr uint32_t MASK_UNKNOWN = 1;   // bit 0 (r0) is in no mask

// A register's bit in the interlock mask; register 0 (also every field the step does not name,
// masked to 0) has none.
struct RegBits {
    uint32_t bit[32];
};

constexpr RegBits make_reg_bits() {
    RegBits t{};
    for (uint32_t r = 1; r < 32; ++r) t.bit[r] = 1u << r;
    return t;
}

constexpr RegBits reg_bits = make_reg_bits();

// The form table key of word: the decode's keys, FORM_NOP for the all-zero word.
static BLOCK_INLINE uint32_t block_form_key(uint32_t word) {
    using namespace interp_decode_detail;
    const uint32_t op = word >> 26;
    const uint32_t special = FORM_SPECIAL + (word & 0x3F), regimm = FORM_REGIMM + ((word >> 16) & 31);
    uint32_t key = op == 1 ? regimm : op;
    key = op == 0 ? special : key;
    return word == 0 ? FORM_NOP : key;
}

constexpr uint32_t ARENA_RECORDS = 1u << 18;

// A cache line's plan (line_plan_work_out), kept beside its first record in the arena.
enum : uint8_t {
    PLAN_UNKNOWN,   // not worked out yet
    PLAN_NEVER,     // a record the plan does not cover, or a scoreboard it cannot fix
    PLAN_READY,     // and up: PLAN_READY + the line's cycles
};

struct LinePlan {
    uint8_t state;
    uint8_t exit;   // plan_exits entry: the scoreboard the line leaves (0: as it found it)
};

extern LinePlan line_plans[ARENA_RECORDS];   // one per arena record; the line's first record's is used

void line_plan_work_out(LinePlan& lp, const BlockOp* head);

// The interlock step's registers of d, kept in the record from the first ask on: the word with
// every field its form does not name zero (the COP0 and COP2 forms name none), and r31 where
// the form names it.
__attribute__((noinline)) static uint32_t fill_mask(const BlockOp& d) {
    const BlockForm& f = block_forms.form[0][block_form_key(d.word)];   // use_fields: one in both tables
    const uint32_t named = d.word & f.use_fields;
    d.mask = reg_bits.bit[named >> 21] | reg_bits.bit[(named >> 16) & 31] | reg_bits.bit[(named >> 11) & 31] |
             f.use_fields << 31;
    return d.mask;
}

static BLOCK_INLINE uint32_t interlock_mask(const BlockOp& d) {
    const uint32_t m = d.mask;
    return BLOCK_LIKELY(m != MASK_UNKNOWN) ? m : fill_mask(d);
}

// ---- Block store ----

constexpr uint32_t BLOCK_SLOT_BITS = 13;
constexpr uint32_t BLOCK_SLOTS = 1u << BLOCK_SLOT_BITS;
constexpr uint32_t PAGE_WORDS = 1024;

struct Block {
    uint32_t pc;            // tag; 1 = empty
    uint32_t count;         // records, the delay slot of a closing branch included
    uint32_t phys;          // pc & 0x1FFFFFFF
    uint32_t epoch;         // arena epoch the records belong to
    uint32_t checked;       // code_write_epoch at which the code last held the recorded words
                            // (0: compare on every entry, for code in a RAM mirror, whose
                            // stores mark no page the block's code is counted in)
    const uint8_t* code;    // host address of the first word
    BlockOp* ops;
    const uint8_t* copy;    // the code bytes the records were decoded from
    bool ram;               // inside the RAM size: the executed-code map applies
    bool stepped;           // kernel RAM or ROM code with a delayed load only the step does
    uint32_t marked;        // executed_map_generation at which every word was found marked
    // The slot of the block a branch at its end last went to through the quick chain: a hint
    // only, proven by that slot's own fields on every use.
    Block* succ;
    // Cached code whose every handler leaves the instruction cache's tags alone (holds_line),
    // so that a pass through all of it leaves every word of it in the cache; -1 until the
    // runner first re-enters the block through its self link.
    int8_t lines_stay;
    // The number of builds before this one (build_serial): the runner works out the plans of
    // lines of blocks built before its call started, so code that runs once never pays for it.
    uint32_t serial = 0;
    // The plan of a pass through the block from its self link while no fetch of it can miss
    // (pass_plan_work_out): PLAN_UNKNOWN until the runner first takes the link so, then
    // PLAN_NEVER or PLAN_READY with the cycles of the records before the closing branch and the
    // scoreboard they leave.
    uint8_t pass_state = PLAN_UNKNOWN;
    uint8_t pass_exit = 0;
    uint32_t pass_cycles = 0;
    // The target of the block's closing call last found to have no translated row
    // (interp_call_is_jump).
    CallJumpMemo call_memo{};
    // The memory layout (code_layout) under which code and ram were last found to be pc's, and
    // the RAM page of the code under it (0xFFFFFFFF outside RAM).
    uint64_t layout = 0;
    uint32_t page = 0xFFFFFFFFu;
    // The code_view_serial under which the block was last proven to be what a branch to its pc
    // runs (succ_link_holds); 0: not since it was built.
    uint64_t links_proven = 0;
};

// What code_address and the RAM flag of a block depend on besides its PC: the RAM size and its
// mirror mask (the RAM and ROM arrays stay where they are).
static BLOCK_INLINE uint64_t code_layout() { return uint64_t(guest_ram_size) << 32 | ram_mirror_mask; }

// The layout b's code address and RAM flag were just found right under, with its page.
static BLOCK_INLINE void layout_note(Block& b) {
    const uint64_t now = code_layout();
    if (BLOCK_LIKELY(b.layout == now)) return;
    b.layout = now;
    b.page = b.ram ? (b.phys & ram_mirror_mask) >> 12 : 0xFFFFFFFFu;
}

extern Block blocks[BLOCK_SLOTS];

// Start PCs of stepped blocks seen lately: a run starting at one goes to the step path at once.
// A stale entry costs nothing but speed (the step path is always exact), so it is never checked.
constexpr uint32_t STEP_MEMO_SLOTS = 256;
extern uint32_t step_memo[STEP_MEMO_SLOTS];
static inline uint32_t step_memo_index(uint32_t pc) { return ((pc >> 2) * 0x9E3779B1u) >> 24; }
extern BlockOp arena[ARENA_RECORDS];
extern uint8_t arena_code[ARENA_RECORDS * 4];
extern uint32_t arena_used;
extern uint32_t arena_epoch;

// Host address of the word at pc (as the step's fetch finds it), or null.
static BLOCK_INLINE const uint8_t* code_address(uint32_t pc) {
    if ((pc & 3) || pc >= 0xC0000000u) return nullptr;
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (phys < GUEST_RAM_CAPACITY) return guest_ram + (phys & ram_mirror_mask);
    if ((phys & 0x1FF80000) == 0x1FC00000) return bios_rom + (phys & (BIOS_ROM_SIZE - 1));
    return nullptr;
}

// The code still holds the bytes the records from `from` on were decoded from.
static inline bool words_match(const uint8_t* copy, uint32_t from, uint32_t count, const uint8_t* code) {
    // Short blocks (most of them) compare in line; a call costs more than their words.
    if (count - from > 16) return std::memcmp(copy + 4 * from, code + 4 * from, 4 * (count - from)) == 0;
    uint32_t diff = 0;
    for (uint32_t i = from; i < count; ++i) diff |= mem_read_le32(copy + 4 * i) ^ mem_read_le32(code + 4 * i);
    return diff == 0;
}

struct HoldsLine {
    bool holds[R_COUNT];
};

constexpr HoldsLine make_holds_line() {
    HoldsLine t{};
    for (uint32_t k = 0; k < R_COUNT; ++k) t.holds[k] = holds_line(uint8_t(k));
    return t;
}

constexpr HoldsLine holds_line_table = make_holds_line();

// The builder's records of the block at pc (code its host address) into b.
void build(Block& b, uint32_t pc, const uint8_t* code);

// A block just built: its serial stamped (its line plans are the line memo's, the others worked
// out later).
extern uint32_t build_serial;   // builds so far
static void plan_block_built(Block& b) { b.serial = build_serial++; }

// Every word of the block already marked in the executed-code map: marking again changes
// nothing, so the plain runner may skip it.
static bool marks_intact(uint32_t phys, uint32_t count) {
    const uint32_t first = phys >> 2, last = first + count - 1;
    for (uint32_t w = first >> 5; w <= (last >> 5); ++w) {
        const uint32_t lo = w == (first >> 5) ? (first & 31) : 0;
        const uint32_t hi = w == (last >> 5) ? (last & 31) : 31;
        const uint32_t m = (hi == 31 ? 0xFFFFFFFFu : (2u << hi) - 1) & ~((1u << lo) - 1);
        if ((executed_word_bitmap[w] & m) != m) return false;
    }
    return true;
}

static BLOCK_INLINE Block* block_at(uint32_t pc) {
    const uint8_t* code = code_address(pc);
    if (code == nullptr) return nullptr;
    // Multiplicative hash: blocks at the same offset of many pages must not share a slot.
    Block& b = blocks[((pc >> 2) * 0x9E3779B1u) >> (32 - BLOCK_SLOT_BITS)];
    if (b.pc == pc && b.epoch == arena_epoch && b.code == code && b.ram == ((pc & 0x1FFFFFFF) < guest_ram_size)) {
        // No write that could change code since the words were last compared: they still hold.
        if (BLOCK_LIKELY(b.checked == code_write_epoch)) {
            layout_note(b);
            return &b;
        }
        if (words_match(b.copy, 0, b.count, code)) {
            if (b.checked != 0) b.checked = code_write_epoch;
            layout_note(b);
            return &b;
        }
    }
    build(b, pc, code);
    layout_note(b);
    return &b;
}

// The executed-code map already holds every word of the block: tested once per generation of the
// map, since nothing but a bump of the generation clears a mark.
static BLOCK_INLINE bool block_marked(Block& b) {
    if (!b.ram || b.marked == executed_map_generation) return true;
    if (!marks_intact(b.phys, b.count)) return false;
    b.marked = executed_map_generation;
    return true;
}

}  // namespace interp_blocks_detail

#pragma GCC diagnostic pop
