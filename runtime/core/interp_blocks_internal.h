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

#include "mods/mod_interp_hooks.h"
#include "platform/env.h"
#include "runtime/core/bus.h"
#include "runtime/core/bus_fast_store.h"
#include "diagnostics/record_frame.h"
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
// they are the ones a branch runs inline as its delay slot.
enum Runner : uint8_t {
    R_STEP,
    R_NOP, R_SLL, R_SRL, R_SRA, R_SLLV, R_SRLV, R_SRAV, R_ADDU, R_SUBU, R_AND, R_OR, R_XOR, R_NOR,
    R_SLT, R_SLTU, R_ADDIU, R_SLTI, R_SLTIU, R_ANDI, R_ORI, R_XORI, R_LUI,
    R_LW, R_LH, R_LHU, R_LB, R_LBU, R_SW, R_SH, R_SB, R_KLW,
    R_BEQ, R_BNE, R_BLEZ, R_BGTZ, R_BLTZ, R_BGEZ, R_BLTZAL, R_BGEZAL, R_J, R_JR,
    R_COUNT
};

constexpr bool simple_runner(uint8_t k) { return k >= R_NOP && k <= R_LUI; }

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
    else if constexpr (K == R_J) return d.word & 0x3FFFFFF;
    else return uint32_t(int32_t(int16_t(uint16_t(d.word))));
}

constexpr uint32_t OP_COUNT = OP_BAIL_COP2 + 1;

// Records whose handler leaves the instruction cache's tags alone: the record after one finds
// its word's line as the fetch before left it.
constexpr bool holds_line(uint8_t runner) {
    return runner != R_STEP && runner != R_SW && runner != R_SH && runner != R_SB;
}

constexpr uint32_t MASK_UNKNOWN = 1;   // bit 0 (r0) is in no mask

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

// The interlock step's registers of d, kept in the record from the first ask on (the builder).
uint32_t fill_mask(const BlockOp& d);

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
};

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
static inline const uint8_t* code_address(uint32_t pc) {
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
void plan_block_built(Block& b);

// Every word of the block already marked in the executed-code map (the builder's file).
bool marks_intact(uint32_t phys, uint32_t count);

static BLOCK_INLINE Block* block_at(uint32_t pc) {
    const uint8_t* code = code_address(pc);
    if (code == nullptr) return nullptr;
    // Multiplicative hash: blocks at the same offset of many pages must not share a slot.
    Block& b = blocks[((pc >> 2) * 0x9E3779B1u) >> (32 - BLOCK_SLOT_BITS)];
    if (b.pc == pc && b.epoch == arena_epoch && b.code == code && b.ram == ((pc & 0x1FFFFFFF) < guest_ram_size)) {
        // No write that could change code since the words were last compared: they still hold.
        if (BLOCK_LIKELY(b.checked == code_write_epoch)) return &b;
        if (words_match(b.copy, 0, b.count, code)) {
            if (b.checked != 0) b.checked = code_write_epoch;
            return &b;
        }
    }
    build(b, pc, code);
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
