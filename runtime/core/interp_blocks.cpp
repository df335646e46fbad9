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

namespace {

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
BLOCK_INLINE uint32_t runner_imm(const BlockOp& d) {
    if constexpr (K == R_ANDI || K == R_ORI || K == R_XORI) return d.word & 0xFFFF;
    else if constexpr (K == R_LUI) return d.word << 16;
    else if constexpr (K == R_J) return d.word & 0x3FFFFFF;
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

inline uint8_t runner_for(const Decoded& d, bool kernel) {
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
BLOCK_INLINE uint32_t block_form_key(uint32_t word) {
    using namespace interp_decode_detail;
    const uint32_t op = word >> 26;
    const uint32_t special = FORM_SPECIAL + (word & 0x3F), regimm = FORM_REGIMM + ((word >> 16) & 31);
    uint32_t key = op == 1 ? regimm : op;
    key = op == 0 ? special : key;
    return word == 0 ? FORM_NOP : key;
}

// Four or eight record bytes at once, the first in the low bits (one store on a little-endian
// host).
BLOCK_INLINE void record_write_le32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 4);
#else
    mem_write_le32(p, v);
#endif
}

BLOCK_INLINE void record_write_le64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 8);
#else
    mem_write_le32(p, uint32_t(v));
    mem_write_le32(p + 4, uint32_t(v >> 32));
#endif
}

// The record of word (at pc) from its form f, when f needs no full decode; line is F_LINE_HELD
// or 0 for the flags, and a kernel word load into r0 is left as R_KLW (block_decode's fix).
BLOCK_INLINE void record_from_form(BlockOp& d, uint32_t pc, uint32_t word, const BlockForm& f, uint32_t line) {
    static_assert(offsetof(BlockOp, pc) == 0 && offsetof(BlockOp, word) == 4 && offsetof(BlockOp, op) == 8 &&
                  offsetof(BlockOp, rs) == 9 && offsetof(BlockOp, rt) == 10 && offsetof(BlockOp, rd) == 11 &&
                  offsetof(BlockOp, sa) == 12 && offsetof(BlockOp, flags) == 13 && offsetof(BlockOp, dest) == 14 &&
                  offsetof(BlockOp, runner) == 15 && offsetof(BlockOp, mask) == 16);
    uint8_t* const rec = reinterpret_cast<uint8_t*>(&d);
    const uint64_t w = word;
    record_write_le64(rec, uint64_t(pc) | w << 32);
    // rs, rt, rd and sa moved to bytes 1..4 (the word's fields are 5 bits apart, the bytes 8).
    const uint64_t fields = (w >> 13 & 0x1F00) | (w & 0x1F0000) | (w << 13 & 0x1F000000) | (w << 26 & 0x1F00000000);
    // The destination: rt or rd (bytes 2 or 3 of fields) moved to byte 6.
    const uint64_t dest = (fields << f.dest_shift) & uint64_t(0x1F) << 48;
    const uint64_t nop = dest == 0 ? uint64_t(f.to_nop) << 56 : 0;
    record_write_le64(rec + 8, (f.mid ^ nop) | fields | dest | uint64_t(line) << 40);
    record_write_le32(rec + 16, MASK_UNKNOWN);
}

// The rest of the record of word from its form f when f has special bits (the full decode, a
// kernel word load into r0), out of the builder's loop. Returns the form's flow bits
// (FORM_TRANSFER, FORM_ENDS), FORM_LOAD_STEP and, from bit 8, the next record's line mark.
__attribute__((noinline)) uint32_t record_special(BlockOp& d, uint32_t word, const BlockForm& f, uint32_t line,
                                                  bool kernel) {
    if (f.special & FORM_FULL) {
        // The fields and mask are the form's (the COP0 and COP2 forms name no register); the
        // operation, and with it the handler, destination and flags, is the full decode's.
        Decoded full;
        interp_decode(full, d.pc, word);
        d.op = full.op;
        d.runner = runner_for(full, kernel);
        d.dest = full.dest;
        d.flags = uint8_t(full.flags | line);
        const uint8_t how = runner_table.flow[full.op];
        return uint32_t(how == FLOW_TRANSFER ? FORM_TRANSFER : how == FLOW_ENDS ? FORM_ENDS : 0) |
               uint32_t(holds_line(d.runner) ? F_LINE_HELD : 0) << 8;
    }
    // A kernel word load into r0 changes no register: nothing to delay.
    if ((f.special & FORM_KLW) && ((word >> 16) & 31) == 0) d.runner = R_LW;
    return uint32_t(f.special & (FORM_TRANSFER | FORM_ENDS | FORM_LOAD_STEP)) | uint32_t(f.holds) << 8;
}

#if BLOCK_VECTOR_BUILD
// Four words, one vector lane a word, and the byte offsets of their form entries.
struct FourWords {
    __m128i w;
    uint64_t k01, k23;   // words 0 and 1, 2 and 3: one in each half
};

// The four words at src and their block_form_key, as byte offsets into a form table.
BLOCK_INLINE FourWords four_words(const uint8_t* src) {
    using namespace interp_decode_detail;
    FourWords in;
    const __m128i w = in.w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i zero = _mm_setzero_si128();
    const __m128i op = _mm_srli_epi32(w, 26);
    const __m128i special = _mm_add_epi32(_mm_and_si128(w, _mm_set1_epi32(0x3F)), _mm_set1_epi32(FORM_SPECIAL));
    const __m128i regimm =
        _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(w, 16), _mm_set1_epi32(31)), _mm_set1_epi32(FORM_REGIMM - 1));
    __m128i key = _mm_add_epi32(op, _mm_and_si128(_mm_cmpeq_epi32(op, zero), special));
    key = _mm_add_epi32(key, _mm_and_si128(_mm_cmpeq_epi32(op, _mm_set1_epi32(1)), regimm));
    key = _mm_add_epi32(key, _mm_and_si128(_mm_cmpeq_epi32(w, zero), _mm_set1_epi32(FORM_NOP - FORM_SPECIAL)));
    key = _mm_slli_epi32(key, 4);
    in.k01 = uint64_t(_mm_cvtsi128_si64(key));
    in.k23 = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key)));
    return in;
}

// record_from_form for four words (pc on, four_words) with forms their region's table, with the
// interlock masks worked out as well (fill_mask). Writes all four records and returns how many
// of them, from the first, have plain forms: the builder writes the record of the first special
// word again, and those after it, one at a time. The line marks are kept where the flags byte
// sits in the record's bytes sa..runner (F_LINE_HELD << 8): lines, lane j set when the word
// 4 * j on may be held; held, lane 0 set when the first word is held by the record before it;
// holds (out), lane j set when the form of word j holds the line for the word after it.
BLOCK_INLINE uint32_t records_four(BlockOp* d, uint32_t pc, const FourWords& in, const BlockForm* forms, __m128i lines,
                                   __m128i held, __m128i& holds) {
    static_assert(offsetof(BlockForm, dest_shift) == 8 && offsetof(BlockForm, holds) == 9 &&
                  offsetof(BlockForm, special) == 10 && offsetof(BlockForm, to_nop) == 11 &&
                  offsetof(BlockForm, use_fields) == 12);
    const __m128i w = in.w;
    const uint8_t* const base = reinterpret_cast<const uint8_t*>(forms);
    const __m128i f0 = _mm_load_si128(reinterpret_cast<const __m128i*>(base + uint32_t(in.k01)));
    const __m128i f1 = _mm_load_si128(reinterpret_cast<const __m128i*>(base + (in.k01 >> 32)));
    const __m128i f2 = _mm_load_si128(reinterpret_cast<const __m128i*>(base + uint32_t(in.k23)));
    const __m128i f3 = _mm_load_si128(reinterpret_cast<const __m128i*>(base + (in.k23 >> 32)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i r31 = _mm_set1_epi32(31);
    // The forms' dwords, one vector each: record bytes op..rd and sa..runner, the bytes
    // dest_shift, holds, special and to_nop, use_fields.
    const __m128i a = _mm_unpacklo_epi32(f0, f1), b = _mm_unpacklo_epi32(f2, f3);
    const __m128i c = _mm_unpackhi_epi32(f0, f1), e = _mm_unpackhi_epi32(f2, f3);
    const __m128i low = _mm_unpacklo_epi64(a, b), high = _mm_unpackhi_epi64(a, b);
    const __m128i bytes = _mm_unpacklo_epi64(c, e), use = _mm_unpackhi_epi64(c, e);
    const __m128i plain = _mm_cmpeq_epi32(_mm_and_si128(bytes, _mm_set1_epi32(0xFF << 16)), zero);
    const uint32_t specials = ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(plain))) & 0xF;
    const uint32_t k = uint32_t(__builtin_ctz(specials | 16));
    // The line marks: each word's from the form before it (holds sits where the flags byte
    // does in bytes sa..runner).
    holds = _mm_and_si128(bytes, _mm_set1_epi32(F_LINE_HELD << 8));
    const __m128i line = _mm_and_si128(_mm_or_si128(_mm_slli_si128(holds, 4), held), lines);
    // Bytes op..rd: rs, rt and rd moved to bytes 1..3.
    const __m128i fields = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 13), _mm_set1_epi32(0x1F00)),
                                        _mm_or_si128(_mm_and_si128(w, _mm_set1_epi32(0x1F0000)),
                                                     _mm_and_si128(_mm_slli_epi32(w, 13), _mm_set1_epi32(0x1F000000))));
    const __m128i lo = _mm_or_si128(low, fields);
    // Bytes sa..runner: sa, the destination, the line mark, and the runner to R_NOP for r0.
    const __m128i sa = _mm_and_si128(_mm_srli_epi32(w, 6), r31);
    // The destination: rt (dest_shift 32) or rd (24) moved to the dest byte.
    const __m128i shift = _mm_and_si128(bytes, _mm_set1_epi32(0xFF));
    const __m128i dest_byte = _mm_set1_epi32(0x1F << 16);
    const __m128i dest = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi32(shift, _mm_set1_epi32(32)), _mm_and_si128(w, dest_byte)),
                                      _mm_and_si128(_mm_cmpeq_epi32(shift, _mm_set1_epi32(24)),
                                                    _mm_and_si128(_mm_slli_epi32(w, 5), dest_byte)));
    const __m128i nop = _mm_and_si128(_mm_cmpeq_epi32(dest, zero), _mm_and_si128(bytes, _mm_set1_epi32(int(0xFF000000u))));
    const __m128i hi = _mm_or_si128(_mm_xor_si128(high, nop), _mm_or_si128(sa, _mm_or_si128(dest, line)));
    // The interlock mask: 1 << r as the float 2^r (r in the exponent field) truncated; 2^31
    // truncates to 0x80000000 too.
    const __m128i named = _mm_and_si128(w, use);
    const __m128i exponent = _mm_set1_epi32(0x1F << 23), bias = _mm_set1_epi32(127 << 23);
    const __m128i m_rs = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_and_si128(_mm_slli_epi32(named, 2), exponent), bias)));
    const __m128i m_rt = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_and_si128(_mm_slli_epi32(named, 7), exponent), bias)));
    const __m128i m_rd = _mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_and_si128(_mm_slli_epi32(named, 12), exponent), bias)));
    const __m128i mask = _mm_or_si128(_mm_andnot_si128(_mm_set1_epi32(1), _mm_or_si128(m_rs, _mm_or_si128(m_rt, m_rd))),
                                      _mm_slli_epi32(use, 31));
    // Record bytes 4..19 (word, op..rd, sa..runner, mask), one vector a record.
    const __m128i t0 = _mm_unpacklo_epi32(w, lo), t1 = _mm_unpacklo_epi32(hi, mask);
    const __m128i t2 = _mm_unpackhi_epi32(w, lo), t3 = _mm_unpackhi_epi32(hi, mask);
    uint8_t* const rec = reinterpret_cast<uint8_t*>(d);
    static_assert(sizeof(BlockOp) == 20 && offsetof(BlockOp, mask) == 16);
    record_write_le32(rec, pc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 4), _mm_unpacklo_epi64(t0, t1));
    record_write_le32(rec + 20, pc + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 24), _mm_unpackhi_epi64(t0, t1));
    record_write_le32(rec + 40, pc + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 44), _mm_unpacklo_epi64(t2, t3));
    record_write_le32(rec + 60, pc + 12);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 64), _mm_unpackhi_epi64(t2, t3));
    return k;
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

LinePlan line_plans[ARENA_RECORDS];   // one per arena record; the line's first record's is used

void line_plan_work_out(LinePlan& lp, const BlockOp* head);

// Where records_run stopped: the record, and lines and held as the builder's one-at-a-time loop
// keeps them for its word.
struct RunStop {
    BlockOp* d;
    uint32_t lines, held;
    bool seen = false;   // a run of code not seen yet stopped at a four whose first word was
};

// Records of plain words the vector run built, by word, one table per code region: a record's
// bytes 4..19 (the word, op..runner, the mask) are the word's and its region's alone but for the
// line mark, so a slot whose first four bytes are the word holds them, with no line mark. Beside
// them, in the same layout, the mark the form gives the record after it (holds): zero but for the
// flags byte's F_LINE_HELD. Never cleared: the forms do not change. Every slot starts as the
// all-zero word's record.
constexpr uint32_t MEMO_BITS = 11;
constexpr uint32_t MEMO_SLOTS = 1u << MEMO_BITS;
constexpr uint32_t MEMO_FLAGS = offsetof(BlockOp, flags) - offsetof(BlockOp, word);

struct alignas(32) MemoSlot {
    uint8_t bytes[16];
    uint8_t holds[16];
};
static_assert(sizeof(MemoSlot) == 32, "the index is a shift");

alignas(64) MemoSlot record_memo[2][MEMO_SLOTS];

uint32_t fill_mask(const BlockOp& d);
void line_memo_fill();

BLOCK_INLINE MemoSlot& memo_slot(MemoSlot* memo, uint32_t word) {
    // The slot's byte offset from the hash's top bits.
    const uint32_t at = (word * 0x9E3779B1u) >> (32 - MEMO_BITS - 5) & (MEMO_SLOTS - 1) << 5;
    return *reinterpret_cast<MemoSlot*>(reinterpret_cast<uint8_t*>(memo) + at);
}

// The slot of the record at rec (its word's form plain) and holds, the form's F_LINE_HELD answer.
BLOCK_INLINE void memo_keep(MemoSlot& slot, const uint8_t* rec, uint32_t holds) {
    std::memcpy(slot.bytes, rec + offsetof(BlockOp, word), 16);
    slot.bytes[MEMO_FLAGS] &= uint8_t(~F_LINE_HELD);
    std::memset(slot.holds, 0, 16);
    slot.holds[MEMO_FLAGS] = uint8_t(holds);
}

// Filled on the first vector run (whichever static initialiser runs first, the memo is ready
// before a slot is read).
bool memo_ready = false;

__attribute__((noinline)) void memo_fill() {
    for (uint32_t kernel = 0; kernel < 2; ++kernel) {
        const BlockForm& f = block_forms.form[kernel][FORM_NOP];
        BlockOp d;
        record_from_form(d, 0, 0, f, 0);
        fill_mask(d);
        for (MemoSlot& slot : record_memo[kernel]) memo_keep(slot, reinterpret_cast<const uint8_t*>(&d), f.holds);
    }
    line_memo_fill();
    memo_ready = true;
}

BLOCK_INLINE __m128i memo_bytes(const MemoSlot& s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s.bytes)); }
BLOCK_INLINE __m128i memo_holds(const MemoSlot& s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s.holds)); }

// The line marks of a vector run (its lines) as records_from_memo takes them: any, from the
// vectors; otherwise the lines themselves, which are known (no word held: uncached code; every
// word but the first of the four held: cached code from the start of a line).
constexpr uint32_t LINES_ANY = 1;   // no lines value: each byte is 0 or 0xFF
constexpr uint32_t LINES_NONE = 0, LINES_FROM_LINE = 0xFFFFFF00u;

// Record j of four from the memo slot s: its bytes with before, the holds of the one before it,
// as its line mark where lines says its word may be held.
template <uint32_t LINES, uint32_t J>
BLOCK_INLINE __m128i memo_record(const MemoSlot& s, __m128i before, const __m128i* lines) {
    if constexpr (LINES == LINES_ANY) return _mm_or_si128(memo_bytes(s), _mm_and_si128(before, lines[J]));
    else if constexpr ((LINES >> 8 * J & 0xFF) != 0) return _mm_or_si128(memo_bytes(s), before);
    else return memo_bytes(s);
}

// Four records at d from the memo's slots for the words at src (all four found there), pc on,
// with the line marks as LINES says (LINES_ANY: lane j of lines at the flags byte's F_LINE_HELD
// for word j); prev is the holds of the one before the first. Returns the last one's holds, for
// the next four.
template <uint32_t LINES>
BLOCK_INLINE __m128i records_from_memo(BlockOp* d, uint32_t pc, const MemoSlot& s0, const MemoSlot& s1,
                                       const MemoSlot& s2, const MemoSlot& s3, __m128i prev, const __m128i* lines) {
    uint8_t* const rec = reinterpret_cast<uint8_t*>(d);
    record_write_le32(rec, pc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 4), memo_record<LINES, 0>(s0, prev, lines));
    record_write_le32(rec + 20, pc + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 24), memo_record<LINES, 1>(s1, memo_holds(s0), lines));
    record_write_le32(rec + 40, pc + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 44), memo_record<LINES, 2>(s2, memo_holds(s1), lines));
    record_write_le32(rec + 60, pc + 12);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 64), memo_record<LINES, 3>(s3, memo_holds(s2), lines));
    return memo_holds(s3);
}

// Lines of cached code the vector run built from a line's first word, by their four words, one
// table per code region: the four records' bytes 4..19 (the line marks are the words' own there:
// none on the first, the form's holds of the one before on the others), the line's plan and the
// holds of its last record. The plan is worked out when a line is seen again, so code whose lines
// do not repeat never pays for one; a line's plan depends on its records alone, which depend on
// its words and region alone (a mod's word hook changes handlers after the build, which then
// forgets the block's plans). Never cleared, like the record memo; every slot starts as the line
// of four all-zero words.
constexpr uint32_t LINE_MEMO_BITS = 10;
constexpr uint32_t LINE_MEMO_SLOTS = 1u << LINE_MEMO_BITS;

struct alignas(32) LineSlot {
    uint64_t key[2];        // the four words
    uint8_t rec[4][16];     // the records' bytes 4..19
    LinePlan plan;          // PLAN_UNKNOWN until the line is seen again
    uint8_t holds;          // F_LINE_HELD when the last record's form holds the line
    uint8_t pad[12];
};
static_assert(sizeof(LineSlot) == 96 && offsetof(LineSlot, rec) == 16, "records on vector boundaries");

alignas(64) LineSlot line_memo[2][LINE_MEMO_SLOTS];

BLOCK_INLINE LineSlot& line_slot(LineSlot* memo, uint64_t k0, uint64_t k1) {
    // Words 2 and 3 turned against words 0 and 1, so that lines repeating a pair of words spread.
    const uint64_t h = (k0 ^ (k1 << 29 | k1 >> 35)) * 0x9E3779B97F4A7C15ull;
    return memo[h >> (64 - LINE_MEMO_BITS)];
}

// The records of four all-zero words from a line's first word, for every slot.
void line_memo_fill() {
    for (uint32_t kernel = 0; kernel < 2; ++kernel) {
        const BlockForm& f = block_forms.form[kernel][FORM_NOP];
        LineSlot zero{};
        for (uint32_t j = 0; j < 4; ++j) {
            BlockOp d;
            record_from_form(d, 0, 0, f, j != 0 ? f.holds : 0);
            fill_mask(d);
            std::memcpy(zero.rec[j], reinterpret_cast<const uint8_t*>(&d) + offsetof(BlockOp, word), 16);
        }
        zero.holds = f.holds;
        for (LineSlot& slot : line_memo[kernel]) slot = zero;
    }
}

RunStop records_run_unseen(BlockOp* d, LinePlan* plans, uint32_t left, const uint8_t* src, uint32_t pc,
                           const BlockForm* forms, MemoSlot* memo, uint32_t lines, uint32_t held);

// records_run with its lines as LINES says (LINES_ANY: any lines); plans, the line plans of the
// records from d on. From a line's first word, with the line memo (LINE_MEMO), or without it for
// code not seen yet, up to a four whose first word the record memo holds.
template <uint32_t LINES, bool LINE_MEMO>
BLOCK_INLINE RunStop records_run_as(BlockOp* d, LinePlan* plans, uint32_t left, const uint8_t* src, uint32_t pc,
                                    const BlockForm* forms, MemoSlot* memo, LineSlot* lines_memo, uint32_t lines,
                                    uint32_t held) {
    // Lane j: F_LINE_HELD (in the flags byte of bytes sa..runner) when byte j of lines is set.
    const __m128i lines_v = _mm_setr_epi32(int((lines & F_LINE_HELD) << 8), int((lines >> 8 & F_LINE_HELD) << 8),
                                           int((lines >> 16 & F_LINE_HELD) << 8), int((lines >> 24 & F_LINE_HELD) << 8));
    // The same in the memo's layout, one vector a word: its mark where the flags byte is.
    __m128i memo_lines[4];
    for (uint32_t j = 0; j < 4; ++j)
        memo_lines[j] = _mm_setr_epi32(0, 0, int((lines >> 8 * j & F_LINE_HELD) << 8), 0);
    // The held answer for the next word, in the memo's layout. From a line's first word it is
    // read by nothing but the answer at a stop, which a line from the line memo keeps apart
    // (line_held).
    __m128i prev = _mm_setr_epi32(0, 0, int(held << 8), 0);
    uint32_t line_held = held;
    for (;;) {
        if constexpr (LINE_MEMO) {
            uint64_t k0, k1;
            std::memcpy(&k0, src, 8);
            std::memcpy(&k1, src + 8, 8);
            LineSlot* const line = &line_slot(lines_memo, k0, k1);
            if (BLOCK_LIKELY(line->key[0] == k0 && line->key[1] == k1)) {
                uint8_t* const rec = reinterpret_cast<uint8_t*>(d);
                for (uint32_t j = 0; j < 4; ++j) {
                    record_write_le32(rec + 20 * j, pc + 4 * j);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(rec + 20 * j + 4),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(line->rec[j])));
                }
                // Seen again: its plan worked out from the records just written. The four's line
                // plans: the line's, then none.
                if (BLOCK_UNLIKELY(line->plan.state == PLAN_UNKNOWN)) line_plan_work_out(line->plan, d);
                uint16_t plan;
                std::memcpy(&plan, &line->plan, 2);
                const uint64_t four = plan;
                std::memcpy(plans, &four, 8);
                line_held = line->holds;
                goto next;
            }
        }
        {
            // The first word's memo slot first: code not seen yet goes to the vector decode at
            // once, without the look-ups of the other three words, and from a line's first word
            // on through a run of its own (records_run_unseen), whose loop no line memo crowds.
            const uint32_t w0 = mem_read_le32(src);
            MemoSlot& s0 = memo_slot(memo, w0);
            const bool seen = mem_read_le32(s0.bytes) == w0;
            if constexpr (LINE_MEMO) {
                if (!seen) {
                    const RunStop to = records_run_unseen(d, plans, left, src, pc, forms, memo, lines, line_held);
                    if (!to.seen) return to;
                    const uint32_t n = uint32_t(to.d - d);
                    d = to.d;
                    plans += n;
                    src += 4 * n;
                    pc += 4 * n;
                    left -= n;
                    line_held = to.held;
                    continue;
                }
            } else if constexpr (LINES == LINES_FROM_LINE) {
                if (seen) return RunStop{d, lines, line_held, true};
            }
            // The four's line plans: none.
            const uint64_t none = 0;
            std::memcpy(plans, &none, 8);
            bool known = seen;
            if (BLOCK_LIKELY(known)) {
                const uint32_t w1 = mem_read_le32(src + 4), w2 = mem_read_le32(src + 8), w3 = mem_read_le32(src + 12);
                MemoSlot& s1 = memo_slot(memo, w1);
                MemoSlot& s2 = memo_slot(memo, w2);
                MemoSlot& s3 = memo_slot(memo, w3);
                known = ((mem_read_le32(s1.bytes) ^ w1) | (mem_read_le32(s2.bytes) ^ w2) | (mem_read_le32(s3.bytes) ^ w3)) == 0;
                if (BLOCK_LIKELY(known)) prev = records_from_memo<LINES>(d, pc, s0, s1, s2, s3, prev, memo_lines);
            }
            if (!known) {
                const FourWords in = four_words(src);
                __m128i holds;
                const __m128i held_v = _mm_srli_si128(_mm_and_si128(prev, _mm_setr_epi32(0, 0, F_LINE_HELD << 8, 0)), 8);
                const uint32_t k = records_four(d, pc, in, forms, lines_v, held_v, holds);
                // The memo keeps the plain ones: each record's bytes without its line mark, and its
                // lane of holds moved to the flags byte's place.
                const uint8_t* const rec = reinterpret_cast<const uint8_t*>(d);
                const __m128i line_bit = _mm_setr_epi32(0, 0, F_LINE_HELD << 8, 0);
                const __m128i h[4] = {_mm_and_si128(_mm_shuffle_epi32(holds, 0x00), line_bit),
                                      _mm_and_si128(_mm_shuffle_epi32(holds, 0x55), line_bit),
                                      _mm_and_si128(_mm_shuffle_epi32(holds, 0xAA), line_bit),
                                      _mm_and_si128(_mm_shuffle_epi32(holds, 0xFF), line_bit)};
                for (uint32_t j = 0; j < k; ++j) {
                    MemoSlot& slot = memo_slot(memo, mem_read_le32(src + 4 * j));
                    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 20 * j + offsetof(BlockOp, word)));
                    _mm_store_si128(reinterpret_cast<__m128i*>(slot.bytes), _mm_andnot_si128(line_bit, r));
                    _mm_store_si128(reinterpret_cast<__m128i*>(slot.holds), h[j]);
                }
                if (BLOCK_UNLIKELY(k != 4)) {
                    alignas(16) uint32_t lane[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(lane), holds);
                    held = k != 0 ? lane[k - 1] >> 8
                           : LINES == LINES_FROM_LINE ? line_held : uint32_t(_mm_cvtsi128_si32(held_v)) >> 8;
                    if (k != 0) lines = lines >> 8 * k | lines << (32 - 8 * k);
                    return RunStop{d + k, lines, held};
                }
                prev = h[3];
            }
            if constexpr (LINES == LINES_FROM_LINE) {
                line_held = uint32_t(_mm_extract_epi16(prev, 4)) >> 8 & F_LINE_HELD;
                // A line whose first word was seen before (code seen once is not kept): the line
                // memo keeps it as built, its plan not worked out yet.
                if (LINE_MEMO && seen) {
                    // (Looked up again: held across the decode, the line's slot crowds its registers.)
                    uint64_t k0, k1;
                    std::memcpy(&k0, src, 8);
                    std::memcpy(&k1, src + 8, 8);
                    LineSlot* const line = &line_slot(lines_memo, k0, k1);
                    const uint8_t* const rec = reinterpret_cast<const uint8_t*>(d);
                    line->key[0] = k0;
                    line->key[1] = k1;
                    for (uint32_t j = 0; j < 4; ++j)
                        _mm_store_si128(reinterpret_cast<__m128i*>(line->rec[j]),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 20 * j + 4)));
                    line->plan = LinePlan{};
                    line->holds = uint8_t(line_held);
                }
            }
        }
    next: __attribute__((unused));   // (no line memo in the other modes)
        d += 4;
        plans += 4;
        src += 16;
        pc += 16;
        left -= 4;
        if (left < 4)
            return RunStop{d, lines,
                           LINES == LINES_FROM_LINE ? line_held : uint32_t(_mm_extract_epi16(prev, 4)) >> 8 & F_LINE_HELD};
    }
}

// Records for the left (at least four) words from d on, four at a time, while four are left and
// they are plain: a cache line's from the line memo when it holds the line (with the line's plan),
// else from the record memo when it holds all four (the line memo then keeps the line), else
// records_four (whose plain records the record memo then keeps). Stops after the last, at a word with a special form or at one of the last
// three. Out of the builder's loop: the vector work there crowds the registers of the
// one-at-a-time path.
__attribute__((noinline)) RunStop records_run(BlockOp* d, LinePlan* plans, uint32_t left, const uint8_t* src,
                                              uint32_t pc, const BlockForm* forms, MemoSlot* memo, LineSlot* lines_memo,
                                              uint32_t lines, uint32_t held) {
    if (BLOCK_UNLIKELY(!memo_ready)) memo_fill();
    if (lines == LINES_FROM_LINE)
        return records_run_as<LINES_FROM_LINE, true>(d, plans, left, src, pc, forms, memo, lines_memo, lines, held);
    if (lines == LINES_NONE)
        return records_run_as<LINES_NONE, false>(d, plans, left, src, pc, forms, memo, lines_memo, lines, held);
    return records_run_as<LINES_ANY, false>(d, plans, left, src, pc, forms, memo, lines_memo, lines, held);
}

// A vector run from a line's first word over code not seen yet (its first four's first word not
// in the record memo), up to a four whose first word is.
__attribute__((noinline)) RunStop records_run_unseen(BlockOp* d, LinePlan* plans, uint32_t left, const uint8_t* src,
                                                     uint32_t pc, const BlockForm* forms, MemoSlot* memo,
                                                     uint32_t lines, uint32_t held) {
    return records_run_as<LINES_FROM_LINE, false>(d, plans, left, src, pc, forms, memo, nullptr, lines, held);
}
#endif

// interp_decode and runner_for of word (at pc) into d, with forms the table of d's code region;
// returns record_special's answer for it (for the builder's flow and line marks).
inline uint32_t block_decode(BlockOp& d, uint32_t pc, uint32_t word, const BlockForm* forms, bool kernel) {
    const BlockForm& f = forms[block_form_key(word)];
    record_from_form(d, pc, word, f, 0);
    if (f.special != 0) return record_special(d, word, f, 0, kernel);
    return uint32_t(f.holds) << 8;
}

// The interlock step's registers of d, kept in the record from the first ask on: the word with
// every field its form does not name zero (the COP0 and COP2 forms name none), and r31 where
// the form names it.
__attribute__((noinline)) uint32_t fill_mask(const BlockOp& d) {
    const BlockForm& f = block_forms.form[0][block_form_key(d.word)];   // use_fields: one in both tables
    const uint32_t named = d.word & f.use_fields;
    d.mask = reg_bits.bit[named >> 21] | reg_bits.bit[(named >> 16) & 31] | reg_bits.bit[(named >> 11) & 31] |
             f.use_fields << 31;
    return d.mask;
}

BLOCK_INLINE uint32_t interlock_mask(const BlockOp& d) {
    const uint32_t m = d.mask;
    return BLOCK_LIKELY(m != MASK_UNKNOWN) ? m : fill_mask(d);
}

inline bool control_transfer(uint32_t w) {
    uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 0x3F) == 0x08 || (w & 0x3F) == 0x09);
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

Block blocks[BLOCK_SLOTS];

// Start PCs of stepped blocks seen lately: a run starting at one goes to the step path at once.
// A stale entry costs nothing but speed (the step path is always exact), so it is never checked.
constexpr uint32_t STEP_MEMO_SLOTS = 256;
uint32_t step_memo[STEP_MEMO_SLOTS];
inline uint32_t step_memo_index(uint32_t pc) { return ((pc >> 2) * 0x9E3779B1u) >> 24; }
BlockOp arena[ARENA_RECORDS];
uint8_t arena_code[ARENA_RECORDS * 4];
uint32_t arena_used = 0;
uint32_t arena_epoch = 1;

struct BlockInit {
    BlockInit() { interp_blocks_flush(); }
} block_init;

// Host address of the word at pc (as the step's fetch finds it), or null.
inline const uint8_t* code_address(uint32_t pc) {
    if ((pc & 3) || pc >= 0xC0000000u) return nullptr;
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (phys < GUEST_RAM_CAPACITY) return guest_ram + (phys & ram_mirror_mask);
    if ((phys & 0x1FF80000) == 0x1FC00000) return bios_rom + (phys & (BIOS_ROM_SIZE - 1));
    return nullptr;
}

// The code still holds the bytes the records from `from` on were decoded from.
inline bool words_match(const uint8_t* copy, uint32_t from, uint32_t count, const uint8_t* code) {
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

// The line marks and the stepped answer over records whose handlers changed after the decode.
bool mark_lines(BlockOp* ops, uint32_t count, bool cached, bool kernel) {
    bool stepped = kernel && (ops[0].flags & F_LOAD) != 0 && ops[0].runner == R_STEP;
    for (uint32_t i = 1; i < count; ++i) {
        BlockOp& d = ops[i];
        d.flags &= uint8_t(~F_LINE_HELD);
        if (cached && (d.pc & 0xF) != 0 && holds_line_table.holds[ops[i - 1].runner]) d.flags |= F_LINE_HELD;
        stepped |= kernel && (d.flags & F_LOAD) != 0 && d.runner == R_STEP;
    }
    return stepped;
}

// Every one of count words from phys on already marked in the executed-code map, for a block
// the builder makes: the map's words taken whole (the runner's own check, marks_intact, stays
// small in line), and code not run yet answered from its first map word.
__attribute__((noinline)) bool marks_all_set(uint32_t phys, uint32_t count) {
    const uint32_t first = phys >> 2, last = first + count - 1;
    const uint32_t lo = first >> 5, hi = last >> 5;
    // The bits of the first and last map words inside the block.
    const uint32_t head = ~0u << (first & 31), tail = ~0u >> (31 - (last & 31));
    if (lo == hi) return (~executed_word_bitmap[lo] & head & tail) == 0;
    if ((~executed_word_bitmap[lo] & head) != 0) return false;
    uint32_t all = executed_word_bitmap[hi] | ~tail;
    for (uint32_t w = lo + 1; w < hi; ++w) all &= executed_word_bitmap[w];
    return all == ~0u;
}

// Tests: every block built one word at a time (the vector path off).
bool words_one_at_a_time = false;

// A block just built: its serial stamped (its line plans are the line memo's, the others worked
// out later).
void plan_block_built(Block& b);

__attribute__((noinline)) void build(Block& b, uint32_t pc, const uint8_t* code) {
    const uint32_t room = PAGE_WORDS - ((pc & 0xFFF) >> 2);
    if (arena_used + room > ARENA_RECORDS) {
        interp_blocks_flush();
    }
    BlockOp* ops = arena + arena_used;
    const uint32_t phys = pc & 0x1FFFFFFF;
    const bool kernel = in_kernel_or_rom(pc);
    // A cached word whose line the record before it fetched (hit, or a miss that filled the line
    // from there on) is a hit: nothing the plain handlers of that record do touches the tags.
    // Stores (cache isolation) and steps may, so the record after one checks again. Marked as
    // the words are decoded; a handler changed afterwards changes its successor's mark.
    const uint32_t in_line = pc < 0xA0000000u ? 0xF : 0;
    uint32_t held = 0;     // F_LINE_HELD when the next record's word is held by the record before it
    bool loads_stepped = false;
    const BlockForm* const forms = block_forms.form[kernel];
    BlockOp* d = ops;
    // The records' line plans: none but what the line memo gives a line it holds.
    LinePlan* plan = line_plans + arena_used;
    BlockOp* const stop = ops + room;
    const uint8_t* src = code;
    uint32_t dpc = pc;
    uint32_t how = 0;      // record_special's answer for the last special word
    // Byte j is 0xFF when the word 4 * j on from dpc may be held (cached code, not the first word
    // of its line): rotated by a byte a word.
    uint32_t lines = 0;
    for (uint32_t j = 0; j < 4; ++j)
        if (((pc + 4 * j) & in_line) != 0) lines |= 0xFFu << (8 * j);
    // One word at a time up to lim: the first few words (most blocks end within them) and on to a
    // line's first word, each word with a special form and on to a line's first word, and the last
    // few of the page; four at a time in between, from a line's first word (where the line memo
    // applies to cached code).
    const uint32_t first = 8 + ((0u - (pc >> 2)) & 3);
    BlockOp* lim = room > first ? ops + first : stop;
    for (;;) {
        for (;;) {
            const uint32_t word = mem_read_le32(src);
            const BlockForm& f = forms[block_form_key(word)];
            const uint32_t line = held & lines;
            lines = lines >> 8 | lines << 24;
            record_from_form(*d, dpc, word, f, line);
            held = f.holds;
            *plan++ = LinePlan{};
            ++d;
            src += 4;
            dpc += 4;
            if (BLOCK_UNLIKELY(f.special != 0)) {
                how = record_special(d[-1], word, f, line, kernel);
                held = how >> 8;
                loads_stepped |= (how & FORM_LOAD_STEP) != 0;
                if (how & (FORM_TRANSFER | FORM_ENDS)) goto built;
            }
            if (d == lim) break;
        }
        if (d == stop) goto built;
        lim = stop;
#if BLOCK_VECTOR_BUILD
        const uint32_t left = uint32_t(stop - d);
        if (left >= 4 && !words_one_at_a_time) {
            const RunStop to =
                records_run(d, plan, left, src, dpc, forms, record_memo[kernel], line_memo[kernel], lines, held);
            const uint32_t n = uint32_t(to.d - d);
            d = to.d;
            plan += n;
            lines = to.lines;
            held = to.held;
            src += 4 * n;
            dpc += 4 * n;
            if (d == stop) goto built;
            // The special word it stopped at and on to a line's first word, or the last few.
            const uint32_t skip = 1 + ((0u - ((dpc + 4) >> 2)) & 3);
            lim = left - n < skip + 4 ? stop : d + skip;
        }
#endif
    }
built:
    uint32_t count = uint32_t(d - ops);
    const uint32_t flow = how & (FORM_TRANSFER | FORM_ENDS);
    BlockOp& last = ops[count - 1];
    if (flow == FORM_TRANSFER) {
        if (count < room) {
            BlockOp& slot = ops[count];
            const uint32_t dpc = pc + 4 * count;
            loads_stepped |= (block_decode(slot, dpc, mem_read_le32(code + 4 * count), forms, kernel) & FORM_LOAD_STEP) != 0;
            *plan = LinePlan{};
            ++count;
            if (!simple_runner(slot.runner)) last.runner = R_STEP;
            else if (held && (dpc & in_line) != 0) slot.flags |= F_LINE_HELD;
        } else {
            last.runner = R_STEP;
        }
    } else if (flow == FORM_ENDS) {
        last.runner = R_STEP;
    }
    bool stepped = kernel && loads_stepped;
    // Words a mod hooks run through the step, which calls the hook before the instruction.
    if (BLOCK_UNLIKELY(mod_word_hooks_registered)) {
        for (uint32_t i = 0; i < count; ++i)
            if (mod_word_hook_at(ops[i].pc)) ops[i].runner = R_STEP;
        for (uint32_t i = 1; i < count; ++i)
            if (ops[i].runner == R_STEP && control_transfer(ops[i - 1].word)) ops[i - 1].runner = R_STEP;
        stepped = mark_lines(ops, count, in_line != 0, kernel);
        // The line memo's plans were the handlers' before the hooks.
        std::memset(line_plans + arena_used, 0, count * sizeof(LinePlan));
    }
    uint8_t* const copy = arena_code + 4 * size_t(arena_used);
    std::memcpy(copy, code, 4 * count);
    arena_used += count;
    const bool tracked = phys < guest_ram_size || (phys & 0x1FF80000) == 0x1FC00000;
    const bool ram = phys < guest_ram_size;
    // Code run before (rebuilt after a flush) has every word marked already: its first entry
    // need not look again.
    const uint32_t marked = ram && marks_all_set(phys, count) ? executed_map_generation : 0;
    b = Block{pc, count, phys, arena_epoch, tracked ? code_write_epoch : 0, code, ops, copy, ram, stepped, marked,
              nullptr, -1};
    plan_block_built(b);
}

BLOCK_INLINE Block* block_at(uint32_t pc) {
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

// Every word of the block already marked in the executed-code map: marking again changes
// nothing, so the plain runner may skip it.
bool marks_intact(uint32_t phys, uint32_t count) {
    const uint32_t first = phys >> 2, last = first + count - 1;
    for (uint32_t w = first >> 5; w <= (last >> 5); ++w) {
        const uint32_t lo = w == (first >> 5) ? (first & 31) : 0;
        const uint32_t hi = w == (last >> 5) ? (last & 31) : 31;
        const uint32_t m = (hi == 31 ? 0xFFFFFFFFu : (2u << hi) - 1) & ~((1u << lo) - 1);
        if ((executed_word_bitmap[w] & m) != m) return false;
    }
    return true;
}

// The executed-code map already holds every word of the block: tested once per generation of the
// map, since nothing but a bump of the generation clears a mark.
BLOCK_INLINE bool block_marked(Block& b) {
    if (!b.ram || b.marked == executed_map_generation) return true;
    if (!marks_intact(b.phys, b.count)) return false;
    b.marked = executed_map_generation;
    return true;
}

// ---- What the plain runner needs ----

// Aligned RAM reads at a guest address inside the RAM window: the mirror mask is a power of two
// less one, so an aligned word or halfword never wraps past its end.
BLOCK_INLINE uint32_t ram_word(uint32_t addr) { return mem_read_le32(guest_ram + (addr & ram_mirror_mask)); }
BLOCK_INLINE uint32_t ram_half(uint32_t addr) { return mem_read_le16(guest_ram + (addr & ram_mirror_mask)); }

EnvSwitch reference_switch{"PSX_INTERP_REFERENCE", EnvRule::Exactly1};
int8_t reference_state = -1;   // -1: not read from the environment yet

// No per-instruction hook other than precision is in effect, the scoreboard and the cache model
// have read their switches and nothing steps the clock one charge at a time. Precision runs in
// the instrumented variant of the blocks, which calls its data-flow hooks.
inline bool plain_ready() {
    if (load_delay_switch < 0) load_delay_enabled();
    return (interp_hook_mask & ~uint32_t(INTERP_HOOK_PGXP)) == 0 &&
           !draw_distance_active && lockstep_stepping == 0 && icache_active >= 0 && load_delay_switch > 0;
}

// The variant P (instrumented or plain) still fits the hooks in effect.
template <bool P>
inline bool variant_ready() {
    return plain_ready() && (P || (interp_hook_mask & INTERP_HOOK_PGXP) == 0);
}

// The scoreboard slots 0..32 that hold a non-zero count, one bit each. The runner keeps this mask
// up to date itself between reads, so that deciding whether the scoreboard is quiet never
// reads back the bytes a tick has just written.
BLOCK_INLINE uint64_t live_slots(const CpuContext* cpu) {
    uint64_t live = uint64_t(cpu->load_delay[32] != 0) << 32;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cpu->load_delay));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cpu->load_delay + 16));
    const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, zero))) |
                           uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, zero))) << 16;
    live |= uint64_t(~zeros);
#else
    for (uint32_t i = 0; i < 32; ++i) live |= uint64_t(cpu->load_delay[i] != 0) << i;
#endif
    return live;
}

BLOCK_INLINE void live_set(uint64_t& live, uint32_t slot, uint8_t value) {
    const uint64_t bit = uint64_t(1) << slot;
    live = value != 0 ? (live | bit) : (live & ~bit);
}

// Nothing in flight: the step's interlock tick would only charge its cycle (its register
// clears and its retire step change nothing).
BLOCK_INLINE bool scoreboard_quiet(const CpuContext* cpu, uint64_t live) {
    return (live & 0xFFFFFFFFu) == 0 && cpu->pending_load_reg == LOAD_REG_NONE &&
           cpu->last_load_reg == LOAD_REG_NONE && cpu->load_delay_cursor < 32 &&
           cpu->load_delay[32] == uint8_t(cpu->pending_load_latency);
}

// What the next interlock tick has to do. Quiet: only charge its cycle. Credit: no load in
// flight and only the cursor's register holds a count (the instructions after a retired load
// running on its credit), so the tick is that count spent or ended and the bookkeeping the
// full tick would write anyway. Busy: the full tick.
// Loaded: a load has just been issued from a quiet scoreboard (in flight, cursor 0, no slot
// counting), so the tick is the instruction's cycle and the load's retire. Settle: nothing in
// flight and no slot counting, but the last retired load and slot 32 may still be the retire's
// (a credit run ended by a cache miss), so the tick is the cycle and that bookkeeping.
// Quiet and settle first: a planned line is entered from either (one compare).
enum : uint8_t { SB_QUIET, SB_SETTLE, SB_CREDIT, SB_LOADED, SB_BUSY };

BLOCK_INLINE bool credit_shape(const CpuContext* cpu, uint64_t live) {
    const uint32_t cur = cpu->load_delay_cursor;
    return cur < 32 && uint32_t(live) == (1u << cur) && cpu->pending_load_reg == LOAD_REG_NONE;
}

BLOCK_INLINE uint8_t scoreboard_state(const CpuContext* cpu, uint64_t live) {
    return scoreboard_quiet(cpu, live) ? SB_QUIET : credit_shape(cpu, live) ? SB_CREDIT : SB_BUSY;
}

// The one-cycle charges of the run: while a charge would only add to the open deferral batch,
// it is counted here and added to the batch in one go before anything reads the clock.
struct Countdown {
    // One counter for both: room counts down as charges are counted, and what it fell since it
    // was last set (top - room, modulo 2^32) is counted, not yet in deferred_cycles.
    uint32_t room = 0;   // charges that would still only defer
    uint32_t top = 0;    // room plus the counted charges
    // Whether a bus-wide store hook is on (bus_stores_hooked) or the context's own writes are
    // not the bus's (stores_take_the_bus), asked at the first store after a reload: those
    // change only inside the calls a reload follows (steps, bus calls, the scheduler, the
    // dispatcher), never in what the runner does in line. -1: not asked yet.
    int8_t stores_hooked = -1;
    // The same for the dispatcher's after-branch checks: idle_checks of them would only count
    // themselves (irq_branch_checks_idle and the dispatcher's own switches), asked at the first
    // branch after a reload.
    bool idle_known = false;
    // The records of the block whose self link was last found to hold: what that test reads
    // (the arena, the code-write epoch, the executed-code map's generation, the cache switch)
    // changes only inside the calls a reload follows or in the look-up, so it still holds until
    // then.
    const BlockOp* self_held = nullptr;
    // The cache switch for the tag checks: ic_block as the block was entered, or false for a
    // pass through the self-held block while every word of it is known to be in the cache.
    // Every call ends with a reload, and the checks come back there: nothing the runner does
    // in line but its own fetches and stores moves the tags.
    bool ic = false;
    bool ic_block = false;
    // ic for the passes the self link's fast path starts: false when the self-held block's
    // lines stay (lines_stay).
    bool ic_self = false;
    uint32_t idle_checks = 0;
    uint32_t check_pc = 0;
    uint64_t check_cycle = 0;
    // plain_clock() as of the last reload: its switches change only inside calls.
    bool plain = false;
    uint32_t ahead = 0;   // the limit of a batch opened ahead, not yet in deferral_limit (settle)

    static BLOCK_INLINE bool plain_clock() {
        // scheduler_stepping(), spelled out: the compiler does not always inline it here.
        return clock_scale == CLOCK_SCALE_ONE && lockstep_stepping == 0 && !conservative_stepping && !in_scheduler &&
               burst_counter == nullptr;
    }
    __attribute__((noinline)) void reload() {
        if (ahead != 0) settle();
        stores_hooked = -1;
        idle_known = false;
        self_held = nullptr;
        ic = ic_block;
        plain = plain_clock();
        refill();
    }
    // The room of the open batch alone: after the countdown moved the clock itself, with no call
    // in between, the answers reload forgets still hold.
    BLOCK_INLINE void refill() {
        const uint32_t counted = acc();
        room = 0;
        if (plain) {
            if (deferral_depth > 0) room = 0xFFFFFFFFu - deferred_cycles;
            else if (deferred_cycles != 0 && deferral_limit > deferred_cycles + 1)
                room = deferral_limit - deferred_cycles - 1;
        }
        top = room + counted;
    }
    // The charges counted, not yet in deferred_cycles.
    BLOCK_INLINE uint32_t acc() const { return top - room; }
    BLOCK_INLINE void flush() {
        if (BLOCK_UNLIKELY(ahead != 0)) settle();
        deferred_cycles += acc();
        top = room;
    }
    // The batch a close opened ahead (ahead, its limit): as charge_slow would have opened it
    // at the first charge counted since, or not opened at all when none was.
    __attribute__((noinline)) void settle() {
        if (acc() != 0) deferral_limit = ahead;
        else room = top = 0;
        ahead = 0;
    }
    // The limit charge_cycles_slow gives a new batch: up to the deadline, at most a batch.
    static BLOCK_INLINE uint32_t batch_limit() {
        return psx_cycle_count >= next_event_cycle ? 1
                                                   : uint32_t(next_event_cycle - psx_cycle_count < SCHED_BATCH_MAX
                                                                  ? next_event_cycle - psx_cycle_count
                                                                  : SCHED_BATCH_MAX);
    }
    // charge_cycles(k): counted while it only defers, else charged as the step charges it.
    BLOCK_INLINE void charge(uint32_t k) {
        if (BLOCK_LIKELY(room >= k)) {
            room -= k;
            return;
        }
        charge_slow(k);
    }
    // A charge past the room of the open batch: out of line, shared by every handler.
    __attribute__((noinline)) void charge_slow(uint32_t k) {
        flush();
        if (deferred_cycles == 0 && deferral_depth <= 0 && plain) {
            // A new batch, as charge_cycles_slow opens it.
            const uint32_t limit = batch_limit();
            if (k < limit) {
                deferral_limit = limit;
                top = limit - 1;
                room = limit - k - 1;
                return;
            }
        } else if (deferred_cycles != 0 && deferral_depth <= 0 && plain &&
                   uint64_t(deferred_cycles) + k <= 0xFFFFFFFFu) {
            // charge_cycles_slow on an open batch: still inside its limit it only defers; at
            // the limit the batch is charged at once, the devices caught up at the deadline.
            const uint32_t d = deferred_cycles + k;
            if (d < deferral_limit) {
                deferred_cycles = d;
                refill();
                return;
            }
            deferred_cycles = 0;
            deferral_limit = 0;
            psx_cycle_count += d;
            if (next_event_cycle == 0 || psx_cycle_count >= next_event_cycle) {
                scheduler_catch_up();
                reload();
                return;
            }
            // The next charge would open the next batch with the clock and deadline as they are
            // now: its room is counted from here, and its limit goes to deferral_limit when the
            // countdown is next flushed, as it would have at that charge (nothing reads it in
            // between: every call flushes first).
            const uint32_t limit = batch_limit();
            if (limit > 1) {
                ahead = limit;
                top = room = limit - 1;
                return;
            }
            refill();
            return;
        }
        charge_cycles(k);
        reload();
    }
    BLOCK_INLINE void one() { charge(1); }

    // charge_cycles_scaled(k) (a cache miss): the open batch and k are charged at once. On the
    // plain clock that is the batch and k added to the count, the devices caught up at the
    // deadline; anything else goes to the scheduler.
    __attribute__((noinline)) void charge_at_once(uint32_t k) {
        if (ahead != 0) {
            // The batch a close opened ahead (the clock plain, nothing deferred, no limit since the
            // close: a call would have settled it first), and the charges counted in it: flush and
            // the close below in one, as settle leaves them.
            const uint32_t d = acc();
            if (d != 0) deferral_limit = 0;
            top = room;
            ahead = 0;
            psx_cycle_count += d + k;
        } else {
            flush();
            const uint32_t d = deferred_cycles;
            if (!plain || uint64_t(d) + k > 0xFFFFFFFFu) {
                charge_cycles_scaled(k);
                reload();
                return;
            }
            if (d != 0) {
                deferred_cycles = 0;
                deferral_limit = 0;
            }
            psx_cycle_count += d + k;
        }
        if (next_event_cycle == 0 || psx_cycle_count >= next_event_cycle) {
            scheduler_catch_up();
            reload();
            return;
        }
        // The next batch opened ahead, as at a close in charge_slow.
        const uint32_t limit = deferral_depth <= 0 ? batch_limit() : 1;
        if (limit > 1) {
            ahead = limit;
            top = room = limit - 1;
            return;
        }
        room = 0;
        top = 0;
    }

    // A fetch's miss or uncached-read cost: counted in the open batch while it stays inside it
    // (the batch never reaches past the deadline, so no catch-up is due), else charged at once.
    // Under nested deferral the batch has no deadline limit: charged at once there too. On the
    // room the runner holds (held), which it gets back.
    BLOCK_INLINE uint32_t charge_fetch(uint32_t k, uint32_t held) {
        if (BLOCK_LIKELY(held >= k) && deferral_depth <= 0) return held - k;
        room = held;
        charge_at_once(k);
        return room;
    }
};

// What both load paths do first: the instruction's credit or cycle, the base register's overlap
// ended (r31 too when base_r31), the load in flight retired (into slot 0 when it names the same
// register) and the counter under the cursor cleared. Returns the retired slot.
BLOCK_INLINE uint8_t load_retire(CpuContext* cpu, uint32_t dest, uint32_t base, bool base_r31, Countdown& ch,
                                 uint64_t& live) {
    uint8_t* const ld = cpu->load_delay;
    const uint8_t cur = cpu->load_delay_cursor;
    uint8_t& credit = ld[cur];
    if (credit != 0) live_set(live, cur, --credit);
    else ch.one();
    if (base != 0 && (base_r31 || base != 31)) {
        ld[base] = 0;
        live_set(live, base, 0);
    }
    const uint8_t p = cpu->pending_load_reg;
    const uint8_t d = p == dest ? 0 : p;
    const uint8_t latency = uint8_t(cpu->pending_load_latency);
    ld[d] = latency;
    live_set(live, d, latency);
    cpu->last_load_reg = d;
    const uint8_t k = uint8_t((d & 31) | cur);
    ld[k] = 0;
    live_set(live, k, 0);
    cpu->load_delay_cursor = 0;
    return d;
}

// load_delay_fast_account for a RAM word or halfword load, its charges going through the
// countdown (the load-delay model is on: plain_ready).
__attribute__((noinline)) void fast_load_account(CpuContext* cpu, uint32_t dest, uint32_t base, Countdown& ch,
                                                 uint64_t& live) {
    const uint8_t d = load_retire(cpu, dest, base, false, ch, live);
    cpu->pending_load_latency = FAST_LOAD_LATENCY;
    ch.charge(d == LOAD_REG_NONE ? FAST_LOAD_COST_ISOLATED : FAST_LOAD_COST_CHAINED);
    cpu->pending_load_reg = uint8_t(dest);
}

// fast_load_account from a quiet scoreboard: the instruction's cycle, no load to retire (slot 32
// already holds the latency and the last load is none), the cursor back to 0.
// Both charges fitting in the open batch are counted as one; else each as the step charges it.
// The runner holds the countdown's room itself: it passes it in and gets it back.
BLOCK_INLINE uint32_t quiet_load_account(CpuContext* cpu, uint32_t dest, Countdown& ch, uint32_t room) {
    cpu->load_delay_cursor = 0;
    cpu->pending_load_latency = FAST_LOAD_LATENCY;
    if (BLOCK_LIKELY(room >= 1 + FAST_LOAD_COST_ISOLATED)) {
        room -= 1 + FAST_LOAD_COST_ISOLATED;
    } else {
        ch.room = room;
        ch.one();
        ch.charge(FAST_LOAD_COST_ISOLATED);
        room = ch.room;
    }
    cpu->pending_load_reg = uint8_t(dest);
    return room;
}

// load_delay_step and its RAM wait for a byte load (no extra poll cycles): the memory side is
// charged at once, as there.
constexpr uint32_t BYTE_RAM_WAIT = 3, BYTE_BASE = 2, BYTE_REFILL = 2;

__attribute__((noinline)) void byte_load_account(CpuContext* cpu, uint32_t dest, uint32_t base, Countdown& ch,
                                                 uint64_t& live) {
    const uint8_t d = load_retire(cpu, dest, base, true, ch, live);
    cpu->pending_load_latency = BYTE_RAM_WAIT + BYTE_BASE;
    ch.charge_at_once(BYTE_RAM_WAIT + BYTE_BASE + (d == LOAD_REG_NONE ? BYTE_REFILL : 0));
    cpu->pending_load_reg = uint8_t(dest);
}

// byte_load_account from a quiet scoreboard (as quiet_load_account).
BLOCK_INLINE void quiet_byte_load_account(CpuContext* cpu, uint32_t dest, Countdown& ch) {
    ch.one();
    cpu->load_delay_cursor = 0;
    cpu->pending_load_latency = BYTE_RAM_WAIT + BYTE_BASE;
    ch.charge_at_once(BYTE_RAM_WAIT + BYTE_BASE + BYTE_REFILL);
    cpu->pending_load_reg = uint8_t(dest);
}

// The step's interlock tick with the charge going through the countdown. Returns what the next
// tick has to do (scoreboard_state).
__attribute__((noinline)) uint8_t full_tick(CpuContext* cpu, const BlockOp& d, Countdown& ch, uint64_t& live) {
    uint8_t* const ld = cpu->load_delay;
    const uint8_t pending = cpu->pending_load_reg;
    const uint8_t cur = cpu->load_delay_cursor;
    uint8_t& credit = ld[cur];
    if (credit != 0) live_set(live, cur, --credit);
    else ch.one();
    // The named registers' slots, and slot 32 for the unused entries (every_form_leaves_an_entry).
    const uint32_t mask = interlock_mask(d);
    for (uint32_t m = mask; m != 0; m &= m - 1) ld[__builtin_ctz(m)] = 0;
    ld[LOAD_REG_NONE] = 0;
    live &= ~uint64_t(mask);
    const uint8_t latency = uint8_t(cpu->pending_load_latency);
    ld[pending] = latency;
    live_set(live, pending, latency);
    cpu->last_load_reg = pending;
    const uint8_t cursor = uint8_t(cur | (pending & 31));
    cpu->load_delay_cursor = cursor;
    cpu->pending_load_reg = LOAD_REG_NONE;
    // Quiet: no load retired (last and pending are none, slot 32 holds the latency just written),
    // no slot counts and the cursor names a register. Credit: nothing pending now, and the
    // cursor's register is the only one counting.
    if (cursor >= 32) return SB_BUSY;
    if ((live & 0xFFFFFFFFu) == 0) return pending == LOAD_REG_NONE ? SB_QUIET : SB_BUSY;
    return uint32_t(live) == (1u << cursor) ? SB_CREDIT : SB_BUSY;
}

// full_tick in the loaded state, after its cycle (the cursor's slot, 0, holds no credit, so the
// cycle is charged): the clears meet no counting slot (every register's slot is 0 already), so
// of them only slot 32's, which an unused entry always clears (every_form_leaves_an_entry),
// changes anything; the load retires into its register's slot.
BLOCK_INLINE uint8_t loaded_retire(CpuContext* cpu, uint64_t& live) {
    uint8_t* const ld = cpu->load_delay;
    ld[LOAD_REG_NONE] = 0;
    const uint32_t x = cpu->pending_load_reg;
    const uint8_t latency = uint8_t(cpu->pending_load_latency);
    ld[x] = latency;
    cpu->last_load_reg = uint8_t(x);
    cpu->load_delay_cursor = uint8_t(x);
    cpu->pending_load_reg = LOAD_REG_NONE;
    if (latency == 0) return SB_BUSY;
    live |= uint64_t(1) << x;
    return SB_CREDIT;
}

// full_tick in the settle state, after its cycle (the cursor's slot holds no credit): the clears
// meet no counting slot (slot 32 is rewritten at once) and the retire of "no load" writes slot
// 32 and the last load. Leaves the scoreboard quiet.
BLOCK_INLINE void settle_retire(CpuContext* cpu) {
    cpu->load_delay[32] = uint8_t(cpu->pending_load_latency);
    cpu->last_load_reg = LOAD_REG_NONE;
}

// full_tick in the credit state: the cursor's count is at least 1, so the instruction runs free
// on it (or ends it when it names that register); the clears touch no other counting slot, and
// the retire of "no load" writes slot 32 and the last load as the full tick does. True when it
// leaves the scoreboard quiet.
BLOCK_INLINE bool credit_tick(CpuContext* cpu, const BlockOp& d, uint64_t& live) {
    uint8_t* const ld = cpu->load_delay;
    const uint32_t cur = cpu->load_delay_cursor;
    const uint8_t left = (interlock_mask(d) >> cur) & 1 ? 0 : uint8_t(ld[cur] - 1);
    ld[cur] = left;
    ld[32] = uint8_t(cpu->pending_load_latency);
    cpu->last_load_reg = LOAD_REG_NONE;
    if (left != 0) return false;
    live &= ~(uint64_t(1) << cur);
    return true;
}

// A fetch that missed the instruction cache: its cost charged and, for cached code, the line
// filled. A miss ends the cursor's count and sets the cursor to 0: a load in flight stays as it
// was (the loaded state holds), a credit run ends (its register was the only one counting).
// Sets what the next tick has to do. In line: a call per miss costs more than its code. The
// runner holds the countdown's room itself: it passes it in and gets it back.
BLOCK_INLINE uint32_t fetch_miss(CpuContext* cpu, uint32_t pc, Countdown& ch, uint64_t& live, uint32_t& sb,
                                 uint32_t room) {
    live_set(live, cpu->load_delay_cursor, 0);
    room = ch.charge_fetch(icache_miss(cpu, pc), room);
    if (sb == SB_CREDIT) sb = SB_SETTLE;
    else if (sb == SB_BUSY) sb = scoreboard_quiet(cpu, live) ? SB_QUIET : SB_BUSY;
    return room;
}

// ---- Line plans ----
//
// A cache line of cached code whose first word has just missed (the fill leaves all four words
// of it in the cache) and that the runner enters with a quiet scoreboard (or one a credit run's
// end left to settle) costs the same cycles and leaves the same scoreboard every time, as long
// as every record of it is register-only or a RAM word or halfword load or a plain RAM store:
// its ticks and load accounts are fixed by its records. The runner then runs the line's four
// records without their bookkeeping and charges the line's cycles and writes its scoreboard
// at once; a record that cannot run that way (an address outside RAM, a store that is not
// plain or lands in the block's own page, a hook switched on) gives the records before it
// their bookkeeping one by one (plan_replay) and goes on from there as usual.
//
// A line's plan is worked out the first time the runner enters it that way in a block built
// before the runner's call (Block::serial), or by the builder for a line the line memo held
// (seen before with the same words in the same region), and kept beside the line's first record
// until the arena slot is built again.

// The scoreboard a line with a load leaves, whatever cursor and latency the quiet scoreboard
// it started from had, as the bytes of the CPU context from the scoreboard's slots to the
// latency of the load in flight, with the runner's live mask and state; and the same after the
// next line's first word missed. Slot 32 may keep the value it had (the quiet scoreboard's
// latency).
struct PlanImage {
    uint8_t bytes[40];
    uint64_t live;
    uint32_t sb;
};
static_assert(offsetof(CpuContext, load_delay) + 40 == offsetof(CpuContext, pending_load_latency) + 4 &&
                  offsetof(CpuContext, load_delay_cursor) == offsetof(CpuContext, load_delay) + 33 &&
                  offsetof(CpuContext, pending_load_reg) == offsetof(CpuContext, load_delay) + 35,
              "the scoreboard's bytes in one run");

struct alignas(64) PlanExit {
    PlanImage left;     // as the line leaves it
    PlanImage missed;   // then the next line's first word missed
    bool slot32_kept;
};

constexpr uint32_t PLAN_EXITS = 256;
PlanExit plan_exits[PLAN_EXITS];
uint32_t plan_exit_count = 1;   // entry 0 stands for "as it found it"

uint32_t build_serial = 0;   // builds so far

void plan_block_built(Block& b) { b.serial = build_serial++; }

constexpr bool plan_load(uint8_t k) { return k == R_LW || k == R_LH || k == R_LHU; }
constexpr bool plan_store(uint8_t k) { return k == R_SW || k == R_SH || k == R_SB; }

// The bookkeeping the plain handlers give records from..to-1 (every fetch of them hits): the
// tick of a register-only record or a store (as TICK), the account of a RAM word or halfword
// load (as LOAD). Returns the room left, and the state for the next tick in the high half (the
// runner's state is passed by value: its address taken, it would live on the stack).
__attribute__((noinline)) uint64_t plan_replay(CpuContext* cpu, const BlockOp* from, const BlockOp* to, Countdown& ch,
                                               uint64_t& live, uint32_t sb, uint32_t room) {
    for (const BlockOp* d = from; d != to; ++d) {
        if (plan_load(d->runner)) {
            if (sb == SB_QUIET) {
                room = quiet_load_account(cpu, d->rt, ch, room);
                sb = SB_LOADED;
            } else {
                ch.room = room;
                fast_load_account(cpu, d->rt, d->rs, ch, live);
                room = ch.room;
                sb = SB_BUSY;
            }
            continue;
        }
        if (sb == SB_CREDIT) {
            if (credit_tick(cpu, *d, live)) sb = SB_QUIET;
            continue;
        }
        if (sb != SB_BUSY) {
            if (room >= 1) {
                --room;
            } else {
                ch.room = room;
                ch.charge_slow(1);
                room = ch.room;
            }
        }
        if (sb == SB_LOADED) {
            sb = loaded_retire(cpu, live);
        } else if (sb == SB_SETTLE) {
            settle_retire(cpu);
            sb = SB_QUIET;
        } else if (sb == SB_BUSY) {
            ch.room = room;
            sb = full_tick(cpu, *d, ch, live);
            room = ch.room;
        }
    }
    return uint64_t(sb) << 32 | room;
}

// A line's four records from a quiet scoreboard with the given cursor and latency.
struct PlanSim {
    uint32_t cycles;
    uint64_t live;
    uint32_t sb;
    CpuContext cpu;
};

void plan_sim(PlanSim& s, const BlockOp* head, uint32_t len, uint8_t cursor, uint32_t latency) {
    std::memset(&s, 0, sizeof s);
    s.cpu.load_delay[LOAD_REG_NONE] = uint8_t(latency);
    s.cpu.load_delay_cursor = cursor;
    s.cpu.last_load_reg = LOAD_REG_NONE;
    s.cpu.pending_load_reg = LOAD_REG_NONE;
    s.cpu.pending_load_latency = latency;
    s.sb = SB_QUIET;
    Countdown ch;
    constexpr uint32_t TOP = 1u << 30;
    const uint64_t left = plan_replay(&s.cpu, head, head + len, ch, s.live, SB_QUIET, TOP);
    s.cycles = TOP - uint32_t(left);
    s.sb = uint32_t(left >> 32);
}

// The plan of the len records from head, all of whose fetches hit, entered with a quiet
// scoreboard (or one left to settle): their cycles and the plan_exits entry of the scoreboard
// they leave. With branch_last, the last record is a branch, of which only the tick counts.
// False when a record is not one a plan covers, the cycles are more than most, or
// the scoreboard they leave depends on the quiet one they found or is busy.
bool plan_work_out(const BlockOp* head, uint32_t len, uint32_t most, uint32_t& cycles, uint8_t& exit,
                   bool branch_last = false) {
    bool loads = false;
    for (uint32_t i = 0; i < len - (branch_last ? 1 : 0); ++i) {
        const uint8_t k = head[i].runner;
        if (!simple_runner(k) && !plan_load(k) && !plan_store(k)) return false;
        loads |= plan_load(k);
    }
    // Two quiet scoreboards that differ in everything a quiet one may differ in.
    static_assert(FAST_LOAD_LATENCY != 2, "the two latencies tell a kept slot 32 from a written one");
    static PlanSim a, b;
    plan_sim(a, head, len, 0, FAST_LOAD_LATENCY);
    plan_sim(b, head, len, 31, 2);
    if (a.cycles != b.cycles || a.cycles > most) return false;
    cycles = a.cycles;
    if (!loads) {
        // Quiet ticks only charge their cycle.
        exit = 0;
        return true;
    }
    const CpuContext &x = a.cpu, &y = b.cpu;
    if (std::memcmp(x.load_delay, y.load_delay, 32) != 0 || x.load_delay_cursor != y.load_delay_cursor ||
        x.last_load_reg != y.last_load_reg || x.pending_load_reg != y.pending_load_reg ||
        x.pending_load_latency != y.pending_load_latency || uint32_t(a.live) != uint32_t(b.live) || a.sb != b.sb)
        return false;
    // A busy scoreboard after the records: the next tick is the full one, nothing to gain.
    if (a.sb == SB_BUSY) return false;
    const bool kept = x.load_delay[32] == FAST_LOAD_LATENCY && y.load_delay[32] == 2;
    if (!kept && x.load_delay[32] != y.load_delay[32]) return false;
    PlanExit e;
    std::memset(&e, 0, sizeof e);
    // The live mask's bit 32 is read by nothing: the low bits are the counting slots.
    std::memcpy(e.left.bytes, x.load_delay, 40);
    e.left.live = uint32_t(a.live);
    e.left.sb = a.sb;
    e.slot32_kept = kept;
    // A miss (fetch_miss, icache_miss): the cursor's count ended, the cursor back to 0.
    e.missed = e.left;
    const uint8_t cur = x.load_delay_cursor;
    e.missed.bytes[cur] = 0;
    e.missed.bytes[33] = 0;
    e.missed.live &= ~(uint64_t(1) << cur);
    if (a.sb == SB_CREDIT) e.missed.sb = SB_SETTLE;
    uint32_t i = 1;
    while (i < plan_exit_count && std::memcmp(&plan_exits[i], &e, sizeof e) != 0) ++i;
    if (i == plan_exit_count) {
        if (plan_exit_count == PLAN_EXITS) return false;
        plan_exits[plan_exit_count++] = e;
    }
    exit = uint8_t(i);
    return true;
}

// The plan of the line whose first record is head (the line's four records in the block).
__attribute__((noinline)) void line_plan_work_out(LinePlan& lp, const BlockOp* head) {
    lp.state = PLAN_NEVER;
    if (head->pc >= 0xA0000000u) return;   // uncached: every fetch reads the bus
    uint32_t cycles = 0;
    uint8_t exit = 0;
    if (!plan_work_out(head, 4, 255 - PLAN_READY, cycles, exit)) return;
    lp.state = uint8_t(PLAN_READY + cycles);
    lp.exit = exit;
}

// The plan of a self loop's pass (Block::pass_state): its records up to the closing branch and
// the branch's tick, run from the block's first while every fetch hits (the runner's self link
// has the tag checks off). A register jump (whose target is checked before its tick) is not
// planned.
__attribute__((noinline)) void pass_plan_work_out(Block& b) {
    b.pass_state = PLAN_NEVER;
    if (b.count < 3 || b.ops[b.count - 2].runner < R_BEQ || b.ops[b.count - 2].runner > R_J) return;
    uint32_t cycles = 0;
    uint8_t exit = 0;
    if (!plan_work_out(b.ops, b.count - 1, 1u << 20, cycles, exit, true)) return;
    b.pass_state = PLAN_READY;
    b.pass_cycles = cycles;
    b.pass_exit = exit;
}

// The line's scoreboard written at once, from the state it was entered with (quiet or settle)
// and its exit; with missed, as the next line's first word missing then leaves it.
BLOCK_INLINE void plan_commit(CpuContext* cpu, uint32_t entry_sb, uint32_t exit, bool missed, uint64_t& live,
                              uint32_t& sb) {
    if (exit == 0) {
        if (entry_sb == SB_SETTLE) settle_retire(cpu);
        if (missed) cpu->load_delay_cursor = 0;   // its slot is 0 already
        sb = SB_QUIET;
        return;
    }
    const PlanExit& e = plan_exits[exit];
    const PlanImage& m = missed ? e.missed : e.left;
    const uint8_t latency = uint8_t(cpu->pending_load_latency);
    std::memcpy(cpu->load_delay, m.bytes, 40);
    if (e.slot32_kept) cpu->load_delay[LOAD_REG_NONE] = latency;
    live = m.live;
    sb = m.sb;
}

// The words of the line at pc (the first word of a cached line) filled into the cache, as a miss
// there fills them.
BLOCK_INLINE void line_fill(uint32_t pc) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&icache_tags[(pc & 0xFF0) >> 2]),
                     _mm_add_epi32(_mm_set1_epi32(int(pc)), _mm_setr_epi32(0, 4, 8, 12)));
#else
    for (uint32_t w = 0; w < 4; ++w) icache_tags[((pc & 0xFF0) >> 2) + w] = pc + 4 * w;
#endif
}

// fetch_miss at the first word of a cached line.
BLOCK_INLINE uint32_t line_miss(CpuContext* cpu, uint32_t pc, Countdown& ch, uint64_t& live, uint32_t& sb,
                                uint32_t room) {
    const uint8_t cur = cpu->load_delay_cursor;
    live_set(live, cur, 0);
    cpu->load_delay[cur] = 0;
    cpu->load_delay_cursor = 0;
    line_fill(pc);
    room = ch.charge_fetch(7, room);
    if (sb == SB_CREDIT) sb = SB_SETTLE;
    else if (sb == SB_BUSY) sb = scoreboard_quiet(cpu, live) ? SB_QUIET : SB_BUSY;
    return room;
}

// The precision hook after a simple instruction, with the operands the interpreter passes.
template <uint8_t K>
BLOCK_INLINE void simple_hook(CpuContext* cpu, const BlockOp& d, uint32_t v, uint32_t rs, uint32_t rt) {
    if constexpr (K == R_SLL || K == R_SRL || K == R_SRA) pgxp_cpu_alu(cpu, d.word, v, rt, d.sa);
    else if constexpr (K == R_SLLV || K == R_SRLV || K == R_SRAV) pgxp_cpu_alu(cpu, d.word, v, rt, rs);
    else if constexpr (K == R_ADDIU || K == R_ANDI || K == R_ORI || K == R_XORI) pgxp_cpu_alu(cpu, d.word, v, rs, runner_imm<K>(d));
    else if constexpr (K == R_SLT || K == R_SLTU || K == R_SLTI || K == R_SLTIU || K == R_LUI)
        pgxp_cpu_alu(cpu, d.word, v, 0, 0);
    else pgxp_cpu_alu(cpu, d.word, v, rs, rt);
}

template <uint8_t K, bool P = false>
BLOCK_INLINE void simple(uint32_t* r, const BlockOp& d, CpuContext* cpu = nullptr) {
    if constexpr (K == R_NOP) {
        return;
    } else {
        const uint32_t rs = r[d.rs], rt = r[d.rt];
        uint32_t v;
        if constexpr (K == R_SLL) v = rt << d.sa;
        else if constexpr (K == R_SRL) v = rt >> d.sa;
        else if constexpr (K == R_SRA) v = uint32_t(int32_t(rt) >> d.sa);
        else if constexpr (K == R_SLLV) v = rt << (rs & 31);
        else if constexpr (K == R_SRLV) v = rt >> (rs & 31);
        else if constexpr (K == R_SRAV) v = uint32_t(int32_t(rt) >> (rs & 31));
        else if constexpr (K == R_ADDU) v = rs + rt;
        else if constexpr (K == R_SUBU) v = rs - rt;
        else if constexpr (K == R_AND) v = rs & rt;
        else if constexpr (K == R_OR) v = rs | rt;
        else if constexpr (K == R_XOR) v = rs ^ rt;
        else if constexpr (K == R_NOR) v = ~(rs | rt);
        else if constexpr (K == R_SLT) v = int32_t(rs) < int32_t(rt);
        else if constexpr (K == R_SLTU) v = rs < rt;
        else if constexpr (K == R_ADDIU) v = rs + runner_imm<K>(d);
        else if constexpr (K == R_SLTI) v = int32_t(rs) < int32_t(runner_imm<K>(d));
        else if constexpr (K == R_SLTIU) v = rs < runner_imm<K>(d);
        else if constexpr (K == R_ANDI) v = rs & runner_imm<K>(d);
        else if constexpr (K == R_ORI) v = rs | runner_imm<K>(d);
        else if constexpr (K == R_XORI) v = rs ^ runner_imm<K>(d);
        else v = runner_imm<K>(d);   // R_LUI
        // Never r0: such a record runs as R_NOP (runner_for).
        r[d.dest] = v;
        if constexpr (P) simple_hook<K>(cpu, d, v, rs, rt);
    }
}

template <bool P = false>
BLOCK_INLINE void simple_any(uint32_t* r, const BlockOp& d, CpuContext* cpu = nullptr) {
    switch (d.runner) {
#define SIMPLE_CASE(k) case k: simple<k, P>(r, d, cpu); break;
    SIMPLE_CASE(R_SLL) SIMPLE_CASE(R_SRL) SIMPLE_CASE(R_SRA) SIMPLE_CASE(R_SLLV) SIMPLE_CASE(R_SRLV)
    SIMPLE_CASE(R_SRAV) SIMPLE_CASE(R_ADDU) SIMPLE_CASE(R_SUBU) SIMPLE_CASE(R_AND) SIMPLE_CASE(R_OR)
    SIMPLE_CASE(R_XOR) SIMPLE_CASE(R_NOR) SIMPLE_CASE(R_SLT) SIMPLE_CASE(R_SLTU) SIMPLE_CASE(R_ADDIU)
    SIMPLE_CASE(R_SLTI) SIMPLE_CASE(R_SLTIU) SIMPLE_CASE(R_ANDI) SIMPLE_CASE(R_ORI) SIMPLE_CASE(R_XORI)
    SIMPLE_CASE(R_LUI)
#undef SIMPLE_CASE
    default: break;
    }
}

// Whether every store takes the context's own write: a bus-wide hook is on, or any of the
// context's writes is not the bus's (then every width goes through the context's writes, the
// bus's included, as they give the same result).
inline bool stores_take_the_bus(const CpuContext* cpu) {
    return bus_stores_hooked() || cpu->write32 != bus_write32 || cpu->write16 != bus_write16 ||
           cpu->write8 != bus_write8;
}

// bus_ram_store_inline for an aligned address inside the RAM window (the runner has checked
// both), with the bus-wide hooks and the context's writes asked once per stretch between
// reloads.
template <uint32_t W>
BLOCK_INLINE bool ram_store_plain(const CpuContext* cpu, uint32_t addr, uint32_t value, Countdown& ch) {
    const uint32_t offset = addr & ram_mirror_mask;
    const uint32_t page = offset >> RAM_PAGE_SHIFT;
    if (offset < 0x10000 || page == (D44_WATCH_OFFSET >> RAM_PAGE_SHIFT) || ram_store_page_flags[page] != 0 ||
        (executed_page_bitmap[page >> 5] >> (page & 31) & 1) != 0)
        return false;
    if (W == 4 && value == 0x2000) return false;
    if (BLOCK_UNLIKELY(ch.stores_hooked != 0)) {
        if (ch.stores_hooked > 0) return false;
        ch.stores_hooked = stores_take_the_bus(cpu) ? 1 : 0;
        if (ch.stores_hooked) return false;
    }
    ++guest_store_count;
    if constexpr (W == 4) mem_write_le32(guest_ram + offset, value);
    else if constexpr (W == 2) mem_write_le16(guest_ram + offset, uint16_t(value));
    else guest_ram[offset] = uint8_t(value);
    return true;
}

// The dispatcher's continuation after a branch to target, done here when it only counts
// (InterpChain): true when done, with chain->pc and chain->max set as next() sets them.
BLOCK_INLINE bool quick_chain(InterpChain* chain, CpuContext* cpu, Countdown& ch, uint32_t target, uint32_t ran) {
    if (BLOCK_UNLIKELY(!ch.idle_known)) {
        ch.idle_known = true;
        ch.idle_checks = 0;
        // Without a chain the dispatcher allows to continue here, none is skipped either.
        if (chain != nullptr && chain->quick && !bail_pending && !run_until_reached && !interp_bail &&
            !mod_function_hooks_registered)
            ch.idle_checks = irq_branch_checks_idle(cpu, &ch.check_pc, &ch.check_cycle);
    }
    if (ch.idle_checks == 0) return false;
    const uint32_t hp = target & 0x1FFFFFFF;
    const uint32_t folded = hp & (hp < GUEST_RAM_CAPACITY ? ram_mirror_mask : 0x1FFFFFFFu);
    const uint64_t n = chain->n + ran;
    if (folded < 0x10000 || (n & 0xFFF) == 0 || n >= chain->guard) return false;
    // next(): the run's instructions counted, one idle interrupt check (none when the last full
    // check was here at this clock: the burst counter is off, so the clock is the count, the
    // open batch and what the runner holds back), the target's page remembered as dirty, and on
    // from the target.
    const bool unmoved = hp == ch.check_pc && psx_cycle_count + deferred_cycles + ch.acc() == ch.check_cycle;
    dirty_counters.dirty_ram_insns += ran;
    chain->n = n;
    if (!unmoved) {
        irq_branch_check_idle();
        --ch.idle_checks;
    }
    chain->page_dirty = true;
    chain->cur_page = hp >> 12;
    chain->h = target;
    chain->pc = target;
    chain->max = uint32_t(chain->guard - n);
    return true;
}

// A branch back to the start of the block it ends in (records ops) re-enters it without the
// look-up while the block still holds its slot in this arena, no write that can change tracked
// code came since its words were last found intact (untracked code, checked 0, compares them on
// every entry, so never re-enters here) and no mark left the executed-code map since it was
// found marked.
BLOCK_INLINE bool self_link_holds(uint32_t target, const BlockOp* ops) {
    const Block& b = blocks[((target >> 2) * 0x9E3779B1u) >> (32 - BLOCK_SLOT_BITS)];
    return b.ops == ops && b.epoch == arena_epoch && b.checked == code_write_epoch &&
           (!b.ram || b.marked == executed_map_generation) && !interp_pending_load.pending;
}

// Block::lines_stay, worked out from the block's records.
__attribute__((noinline)) int8_t block_lines_stay(const Block& b) {
    if (b.pc >= 0xA0000000u) return 0;   // uncached: every fetch reads the bus, nothing is kept
    for (uint32_t i = 0; i < b.count; ++i)
        if (!holds_line_table.holds[b.ops[i].runner]) return 0;
    return 1;
}

// The block a branch remembered for target still is the one block_at would run for it, as a
// plain block: same tag and code address in this arena, its words intact as of the last write
// that can change code, every word in the executed-code map, and no delayed load in flight.
BLOCK_INLINE bool succ_link_holds(const Block* b, uint32_t target) {
    return b != nullptr && b->pc == target && b->epoch == arena_epoch && b->checked == code_write_epoch &&
           !b->stepped && (!b->ram || b->marked == executed_map_generation) && b->code == code_address(target) &&
           b->ram == ((target & 0x1FFFFFFF) < guest_ram_size) && !interp_pending_load.pending;
}

inline bool run_ends(int32_t r, uint32_t word, uint32_t n, uint32_t max, uint32_t next, uint32_t stop_pc) {
    return r != 0 || interp_bail || (word >> 26) == 0x10 || n >= max || next == stop_pc;
}

}  // namespace

void interp_blocks_flush() {
    // A block of an earlier epoch never matches (block_at compares the epoch), so the slots are
    // cleared only when the epoch wraps.
    if (++arena_epoch == 0) {
        for (Block& b : blocks) b = Block{1, 0, 0, 0, 0, nullptr, nullptr, nullptr, false, false, 0, nullptr, -1};
        arena_epoch = 1;
    }
    for (uint32_t& m : step_memo) m = 1;
    arena_used = 0;
}

bool interp_reference_path() {
    if (reference_state < 0) reference_state = env_switch(reference_switch) ? 1 : 0;
    return reference_state != 0;
}

void interp_reference_set(bool on) { reference_state = on ? 1 : 0; }

void interp_reference_from_env() {
    env_switch_forget(reference_switch);
    reference_state = -1;
}

namespace {

template <bool P>
__attribute__((noinline, aligned(64))) int32_t run_blocks(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max,
                                             uint32_t* executed, uint32_t* last_word, uint32_t* next,
                                             InterpChain* chain) {
    uint32_t* const r = cpu->gpr;
    // Blocks built before this call may have their lines planned (plan_block_built).
    const uint32_t built_before = build_serial;
    Countdown ch;
    ch.reload();
    // The countdown's room, which every tick counts down, in a register of its own: the
    // countdown's calls get it (ROOM_OUT) and hand it back (ROOM_IN).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    register uint32_t room asm("rbx") = ch.room;
#else
    uint32_t room = ch.room;
#endif
#define ROOM_OUT() (ch.room = room)
#define ROOM_IN() (room = ch.room)
#define WITH_ROOM(...)  \
    do {                \
        ROOM_OUT();     \
        __VA_ARGS__;    \
        ROOM_IN();      \
    } while (0)
    uint32_t n = 0;
    *next = pc;
    // The block whose closing branch the quick chain continued to pc, which remembers the block
    // found there.
    Block* from = nullptr;
    // The handler of the self-held block's first record (ch.self_held), taken when the link was
    // found: records change only when their block is built, which a look-up does, and the
    // look-up forgets the link.
    void* self_first = nullptr;

    static void* const labels[R_COUNT] = {
        &&L_STEP,
        &&L_NOP, &&L_SLL, &&L_SRL, &&L_SRA, &&L_SLLV, &&L_SRLV, &&L_SRAV, &&L_ADDU, &&L_SUBU, &&L_AND,
        &&L_OR, &&L_XOR, &&L_NOR, &&L_SLT, &&L_SLTU, &&L_ADDIU, &&L_SLTI, &&L_SLTIU, &&L_ANDI, &&L_ORI,
        &&L_XORI, &&L_LUI,
        &&L_LW, &&L_LH, &&L_LHU, &&L_LB, &&L_LBU, &&L_SW, &&L_SH, &&L_SB, &&L_KLW,
        &&L_BEQ, &&L_BNE, &&L_BLEZ, &&L_BGTZ, &&L_BLTZ, &&L_BGEZ, &&L_BLTZAL, &&L_BGEZAL, &&L_J, &&L_JR,
    };
    // The handlers of a planned line: the record's work without its bookkeeping (the line's
    // plan covers only these). The instrumented variant plans no line: its table is the plain
    // handlers', never used, so that the planned lines' code is left out of it.
    void* const* bare;
    if constexpr (P) {
        bare = labels;
    } else {
        static void* const plain_bare[R_COUNT] = {
            &&plan_fallback,
            &&B_NOP, &&B_SLL, &&B_SRL, &&B_SRA, &&B_SLLV, &&B_SRLV, &&B_SRAV, &&B_ADDU, &&B_SUBU, &&B_AND,
            &&B_OR, &&B_XOR, &&B_NOR, &&B_SLT, &&B_SLTU, &&B_ADDIU, &&B_SLTI, &&B_SLTIU, &&B_ANDI, &&B_ORI,
            &&B_XORI, &&B_LUI,
            &&B_LW, &&B_LH, &&B_LHU, &&plan_fallback, &&plan_fallback, &&B_SW, &&B_SH, &&B_SB, &&plan_fallback,
            // A planned pass ends at its closing branch. No planned line holds a branch
            // (line_plan_work_out), and records change only when their block is built, which
            // clears its lines' plans: only a pass reaches these.
            &&pass_done, &&pass_done, &&pass_done, &&pass_done, &&pass_done, &&pass_done, &&pass_done,
            &&pass_done, &&pass_done, &&pass_done,
        };
        bare = plain_bare;
    }
    // The planned line being run: its plan (null for a planned pass), the scoreboard state it
    // was entered with, and the end of the stretch, which end stands in for while the line runs
    // (its handlers compare with the line's end).
    LinePlan* plan_lp = nullptr;
    uint32_t plan_sb = SB_QUIET;
    const BlockOp* stretch_end = nullptr;
    uintptr_t last_line = 0;   // the last record a line of the stretch may start at

    for (;;) {
        ch.self_held = nullptr;
        Block* const b = block_at(pc);
        if (BLOCK_UNLIKELY(b == nullptr)) {
            WITH_ROOM(ch.flush());
            *executed = n;
            *next = pc;
            return -1;
        }
        if (from != nullptr) {
            from->succ = b;
            from = nullptr;
        }
        uint32_t limit = b->count;
        if (max - n < limit) limit = max - n;
        {
            const uint32_t to_stop = stop_pc - pc;
            if ((to_stop & 3) == 0 && to_stop != 0 && to_stop / 4 < limit) limit = to_stop / 4;
        }

        // Kernel or ROM code with a delayed load, a delayed load in flight, or code not yet in the
        // executed-code map: this stretch runs as steps.
        if (b->stepped) step_memo[step_memo_index(pc)] = pc;
        if (b->stepped || interp_pending_load.pending || !block_marked(*b)) {
            WITH_ROOM(ch.flush());
            uint32_t e = 0, lw = 0, nx = pc;
            const int32_t rr = mips_interp_run(cpu, pc, stop_pc, limit, &e, &lw, &nx);
            n += e;
            if (rr < 0) {
                *executed = n;
                *next = nx;
                return -1;
            }
            if (run_ends(rr, lw, n, max, nx, stop_pc)) {
                *executed = n;
                *last_word = lw;
                *next = nx;
                return rr;
            }
            if (!variant_ready<P>()) {
                uint32_t more = 0;
                const int32_t r2 = mips_interp_run(cpu, nx, stop_pc, max - n, &more, last_word, next);
                *executed = n + more;
                return r2;
            }
            WITH_ROOM(ch.reload());
            pc = nx;
            continue;
        }

        // The block's fields as of now: a step below may rebuild its slot for another PC.
        Block* cur = b;
        const BlockOp* ops = b->ops;
        // The end of the stretch in a register too: every handler compares with it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
        register const BlockOp* end asm("r13") = ops + limit;
#else
        const BlockOp* end = ops + limit;
#endif
        uint32_t count = b->count, phys = b->phys, epoch = b->epoch;
        const uint8_t* code = b->code;
        const uint8_t* copy = b->copy;
        bool in_ram = b->ram;
        // The record pointer stays in a register: with the re-entry below, GCC otherwise keeps it
        // on the stack across every handler.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
        register const BlockOp* d asm("r15") = ops;
#else
        const BlockOp* d = ops;
#endif
        ch.ic = ch.ic_block = icache_active != 0;
        uint32_t ram_page = in_ram ? ((phys & ram_mirror_mask) >> 12) : 0xFFFFFFFFu;
        uint64_t live = live_slots(cpu);
        // What the next tick has to do, in a full register: the ticks compile shorter than with
        // a byte.
        uint32_t sb = scoreboard_state(cpu, live);
        uint32_t leave_pc = 0;
        bool taken = false;
        uint32_t link = 0;

#define FETCH_CHECK(rec)                                                              \
    if (!((rec).flags & F_LINE_HELD) && ch.ic &&                                      \
        BLOCK_UNLIKELY(icache_tags[((rec).pc & 0xFFC) >> 2] != (rec).pc))             \
        room = fetch_miss(cpu, (rec).pc, ch, live, sb, room);
// FETCH_CHECK for the record a handler starts with: a miss at the first word of a cached line
// may start a planned line there. The miss filled the line, so when no plan holds the handler
// runs again from its start, and its check hits.
#define FETCH_CHECK_PLAN(rec)                                                         \
    if (!((rec).flags & F_LINE_HELD) && ch.ic &&                                      \
        BLOCK_UNLIKELY(icache_tags[((rec).pc & 0xFFC) >> 2] != (rec).pc)) {           \
        if (P || (rec).pc >= 0xA0000000u || ((rec).pc & 0xC) != 0) {                  \
            room = fetch_miss(cpu, (rec).pc, ch, live, sb, room);                     \
        } else {                                                                      \
            room = line_miss(cpu, (rec).pc, ch, live, sb, room);                      \
            goto plan_try;                                                            \
        }                                                                             \
    }
// One cycle through the countdown (Countdown::one on the runner's room).
#define ONE()                                       \
    if (BLOCK_LIKELY(room >= 1)) --room;            \
    else WITH_ROOM(ch.charge_slow(1));
#define TICK(rec)                                   \
    if (BLOCK_LIKELY(sb == SB_QUIET)) {             \
        ONE()                                       \
    } else if (sb == SB_CREDIT) {                   \
        if (credit_tick(cpu, (rec), live)) sb = SB_QUIET; \
    } else if (sb == SB_LOADED) {                   \
        ONE()                                       \
        sb = loaded_retire(cpu, live);              \
    } else if (BLOCK_UNLIKELY(sb == SB_SETTLE)) {   \
        ONE()                                       \
        settle_retire(cpu);                         \
        sb = SB_QUIET;                              \
    } else {                                        \
        WITH_ROOM(sb = full_tick(cpu, (rec), ch, live)); \
    }
// The next record through a handler table, or out at the stretch's end.
#define NEXT_IN(table, out)           \
    do {                              \
        if (++d == end) goto out;     \
        goto* table[d->runner];       \
    } while (0)
#define NEXT() NEXT_IN(labels, done)
#define SIMPLE(k)          \
    L_##k:                 \
    FETCH_CHECK_PLAN(*d)   \
    TICK(*d)               \
    simple<R_##k, P>(r, *d, cpu); \
    NEXT();

        goto* labels[d->runner];

        SIMPLE(NOP)
        SIMPLE(SLL)
        SIMPLE(SRL)
        SIMPLE(SRA)
        SIMPLE(SLLV)
        SIMPLE(SRLV)
        SIMPLE(SRAV)
        SIMPLE(ADDU)
        SIMPLE(SUBU)
        SIMPLE(AND)
        SIMPLE(OR)
        SIMPLE(XOR)
        SIMPLE(NOR)
        SIMPLE(SLT)
        SIMPLE(SLTU)
        SIMPLE(ADDIU)
        SIMPLE(SLTI)
        SIMPLE(SLTIU)
        SIMPLE(ANDI)
        SIMPLE(ORI)
        SIMPLE(XORI)
        SIMPLE(LUI)

        // ---- Loads from RAM (anything else runs as a step) ----
// The address of a RAM access, aligned for its width; anything else is left to the step.
#define RAM_ACCESS(align)                                                                            \
    const uint32_t addr = r[d->rs] + runner_imm<R_LW>(*d);                                           \
    if (BLOCK_UNLIKELY((addr & (align)) || addr >= 0xC0000000u || (addr & 0x1FFFFFFF) >= GUEST_RAM_CAPACITY)) \
        goto L_STEP;                                                                                 \
    FETCH_CHECK_PLAN(*d)
#define LOAD(align, read, extend)                                                                    \
    {                                                                                                \
        RAM_ACCESS(align)                                                                            \
        if (BLOCK_UNLIKELY(lockstep_state != 0 || shard_recording)) goto L_STEP;                     \
        if (sb == SB_QUIET) {                                                                        \
            room = quiet_load_account(cpu, d->rt, ch, room);                                         \
            sb = SB_LOADED;                                                                          \
        } else {                                                                                     \
            WITH_ROOM(fast_load_account(cpu, d->rt, d->rs, ch, live));                               \
            sb = SB_BUSY;                                                                            \
        }                                                                                            \
        const uint32_t v = read(addr);                                                               \
        r[d->rt] = extend;   /* r0 written back to 0 at once: a store, not a test */                 \
        r[0] = 0;                                                                                    \
        if constexpr (P) pgxp_cpu_load(cpu, d->word, addr, extend);                                  \
        NEXT();                                                                                      \
    }
#define LOAD_BYTE(extend)                                                                            \
    {                                                                                                \
        RAM_ACCESS(0)                                                                                \
        if (BLOCK_UNLIKELY(poll_proof_cycles != 0 || lockstep_state != 0 || shard_recording ||        \
                           record_frame_active || dma_depth > 0))                                    \
            goto L_STEP;                                                                             \
        if (sb == SB_QUIET) {                                                                        \
            WITH_ROOM(quiet_byte_load_account(cpu, d->rt, ch));                                      \
            sb = SB_LOADED;                                                                          \
        } else {                                                                                     \
            WITH_ROOM(byte_load_account(cpu, d->rt, d->rs, ch, live));                               \
            sb = SB_BUSY;                                                                            \
        }                                                                                            \
        const uint32_t v = guest_ram[addr & ram_mirror_mask];                                        \
        if (d->rt != 0) r[d->rt] = extend;                                                           \
        if constexpr (P) pgxp_cpu_load(cpu, d->word, addr, extend);                                  \
        NEXT();                                                                                      \
    }
    L_LW: LOAD(3, ram_word, v)
    L_LH: LOAD(1, ram_half, uint32_t(int32_t(int16_t(v))))
    L_LHU: LOAD(1, ram_half, v)
    L_LB: LOAD_BYTE(uint32_t(int32_t(int8_t(v))))
    L_LBU: LOAD_BYTE(v & 0xFF)
#undef LOAD_BYTE

        // A word load in kernel RAM or ROM: the register keeps its old value for one more
        // instruction, which runs here when it is a plain one; the value lands at the start of
        // the instruction after it. Anything else goes on as steps.
    L_KLW: {
        if constexpr (P) goto L_STEP;
        RAM_ACCESS(3)
        if (BLOCK_UNLIKELY(lockstep_state != 0 || shard_recording)) goto L_STEP;
        const uint32_t old = r[d->rt];
        if (sb == SB_QUIET) {
            room = quiet_load_account(cpu, d->rt, ch, room);
            sb = SB_LOADED;
        } else {
            WITH_ROOM(fast_load_account(cpu, d->rt, d->rs, ch, live));
            sb = SB_BUSY;
        }
        const uint32_t v = ram_word(addr);
        if (v == old) NEXT();
        InterpLoadDelaySlot& delayed = interp_pending_load;
        delayed = InterpLoadDelaySlot{d->rt, v, false, true};
        if (++d == end) goto done;
        if (!simple_runner(d->runner)) goto L_STEP;
        FETCH_CHECK(*d)
        TICK(*d)
        delayed.aged = true;
        if (d->dest == delayed.reg) delayed = InterpLoadDelaySlot{};   // its own write wins
        simple_any<P>(r, *d, cpu);
        if (++d == end) goto done;
        if (delayed.pending) {
            r[delayed.reg] = delayed.value;
            delayed = InterpLoadDelaySlot{};
        }
        goto* labels[d->runner];
    }
#undef LOAD

        // ---- Stores to RAM; one that lands in this block's page leaves the block ----
#define STORE(width, align, write, type)                                                             \
    {                                                                                                \
        RAM_ACCESS(align)                                                                            \
        TICK(*d)                                                                                     \
        last_store_pc = d->pc;                                                                       \
        const uint32_t value = r[d->rt];                                                             \
        if (!ram_store_plain<width>(cpu, addr, value, ch)) {                                         \
            WITH_ROOM(ch.flush(); cpu->write(addr, type(value)); ch.reload());                      \
        }                                                                                            \
        if constexpr (P) pgxp_cpu_store(cpu, d->word, addr, (width) == 4 ? value : value & ((1u << (8 * (width))) - 1)); \
        if (BLOCK_UNLIKELY(((addr & ram_mirror_mask) >> 12) == ram_page)) {                          \
            leave_pc = d->pc + 4;                                                                    \
            goto leave;                                                                              \
        }                                                                                            \
        NEXT();                                                                                      \
    }
    L_SW: STORE(4, 3, write32, uint32_t)
    L_SH: STORE(2, 1, write16, uint16_t)
    L_SB: STORE(1, 0, write8, uint8_t)
#undef STORE
#undef RAM_ACCESS

        // ---- Branches with a plain delay slot ----
    L_BEQ: FETCH_CHECK(*d) TICK(*d) taken = r[d->rs] == r[d->rt]; link = 0; goto branch;
    L_BNE: FETCH_CHECK(*d) TICK(*d) taken = r[d->rs] != r[d->rt]; link = 0; goto branch;
    L_BLEZ: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) <= 0; link = 0; goto branch;
    L_BGTZ: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) > 0; link = 0; goto branch;
    L_BLTZ: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) < 0; link = 0; goto branch;
    L_BGEZ: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) >= 0; link = 0; goto branch;
    L_BLTZAL: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) < 0; link = 1; goto branch;
    L_BGEZAL: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) >= 0; link = 1; goto branch;
    L_J: FETCH_CHECK(*d) TICK(*d) taken = true; link = 2; goto branch;
    L_JR:
        if (BLOCK_UNLIKELY(r[d->rs] & 3)) goto L_STEP;
        FETCH_CHECK(*d)
        TICK(*d)
        taken = true;
        link = 3;
        goto branch;

    branch: {
        const uint32_t bpc = d->pc;
        uint32_t target;
        if (link == 2) target = ((bpc + 4) & 0xF0000000u) | (runner_imm<R_J>(*d) << 2);
        else if (link == 3) target = r[d->rs];
        else target = taken ? bpc + 4 + (runner_imm<R_BEQ>(*d) << 2) : bpc + 8;
        if (link == 1) r[31] = bpc + 8;
        // The delay slot (always the next record of a plain branch).
        const BlockOp& s = d[1];
        FETCH_CHECK(s)
        TICK(s)
        simple_any<P>(r, s, cpu);
        // A branch back to the start of the block the runner re-entered through its self link
        // (self_held): the quick chain's answer that is fixed for this target was found when the
        // link was (a target that is not the stop PC nor folded into the first 64 KiB, the
        // dispatcher's switches asked), and its last pass left the dispatcher's PC, page memo
        // and next PC at this target, n at 0. Only the count, the idle checks left and the clock
        // are asked again; cpu->pc already holds the target (every way into the block since the
        // link was found is a branch to its start, and only branches write it). The branch is
        // the block's second to last record.
        if (target == ops->pc && ch.self_held == ops) {
            const uint32_t ran = count - 1;
            const uint64_t counted = chain->n + ran;
            const uint64_t guard = chain->guard;
            if (ch.idle_checks != 0 && (counted & 0xFFF) != 0 && counted < guard) {
                // The target's physical address is the block's (phys).
                const bool unmoved = phys == ch.check_pc &&
                                     psx_cycle_count + deferred_cycles + (ch.top - room) == ch.check_cycle;
                dirty_counters.dirty_ram_insns += ran + 1;   // the run and its delay slot
                chain->n = counted;
                if (!unmoved) {
                    irq_branch_check_idle();
                    --ch.idle_checks;
                }
                max = chain->max = uint32_t(guard - counted);
                // No delayed load is in flight: a kernel word load's lands before the record
                // after the next one, and a branch is never that next one (it steps instead).
                // The stretch is the whole block (limit == count): the self link held with it,
                // and a chained entry into the self-held block with a shorter stretch forgets
                // the link.
                if (BLOCK_LIKELY(max >= count)) {
                    // The pass that ends here ran every record from the block's first, and no
                    // call came (self_held outlived it): none of its handlers moves the tags
                    // (lines_stay), so it left every word of the block in the cache, hit or
                    // filled, and each tag the next pass checks would be a hit (ic_self).
                    ch.ic = ch.ic_self;
                    d = ops;
                    goto* self_first;
                }
                ROOM_OUT();
                goto chained;
            }
        }
        cpu->pc = target;
        dirty_counters.dirty_ram_insns += 1;
        uint32_t ran;   // assigned apart: the fast path above goes on past it to chained
        ran = n + uint32_t(d - ops) + 1;
        ROOM_OUT();   // the quick chain reads the charges counted
        if (target != stop_pc && quick_chain(chain, cpu, ch, target, ran)) {
            pc = target;
            max = chain->max;
            n = 0;
            *next = pc;
            // Back to this block's start with the same bounds (the whole block) and cache switch:
            // on from its first record, the scoreboard as the runner left it. Out of line, so
            // that the handlers keep their layout.
            if (BLOCK_UNLIKELY(target == ops->pc) && limit == count && max >= count &&
                (ch.self_held == ops ||
                 (ch.ic_block == (icache_active != 0) && self_link_holds(target, ops) &&
                  (ch.self_held = ops, self_first = labels[ops->runner], true))) &&
                !interp_pending_load.pending) {
                // The tag checks on: the pass that ends here may have started after a call.
                ch.ic = ch.ic_block;
                if (BLOCK_UNLIKELY(cur->lines_stay < 0) && cur->ops == ops) cur->lines_stay = block_lines_stay(*cur);
                ch.ic_self = cur->ops == ops && cur->lines_stay > 0 ? false : ch.ic_block;
                // The passes of a block every fetch of which hits may run planned.
                if constexpr (!P)
                    if (!ch.ic_self && cur->ops == ops && cur->pass_state != PLAN_NEVER) self_first = &&self_pass;
                d = ops;
                goto* labels[d->runner];
            }
        chained:
            // On to the block this exit went to last time, when it still holds: its bounds
            // and fields, the scoreboard as the runner left it.
            if (succ_link_holds(cur->succ, target)) [[likely]] {
                Block* const nb = cur->succ;
                limit = nb->count;
                if (max < limit) limit = max;
                const uint32_t to_stop = stop_pc - target;
                if ((to_stop & 3) == 0 && to_stop / 4 < limit) limit = to_stop / 4;
                // The self link's fast path runs only whole blocks.
                if (BLOCK_UNLIKELY(limit != nb->count)) ch.self_held = nullptr;
                cur = nb;
                ops = nb->ops;
                end = ops + limit;
                count = nb->count;
                phys = nb->phys;
                epoch = nb->epoch;
                code = nb->code;
                copy = nb->copy;
                in_ram = nb->ram;
                ch.ic = ch.ic_block = icache_active != 0;
                ram_page = in_ram ? ((phys & ram_mirror_mask) >> 12) : 0xFFFFFFFFu;
                d = ops;
                goto* labels[d->runner];
            }
            from = cur;
            continue;
        }
        WITH_ROOM(ch.flush());
        if (chain != nullptr) {
            // The dispatcher's work between two runs, then on from where it leaves the PC.
            if (!chain->next(chain, ran, d->word, bpc + 4)) return INTERP_CHAIN_ENDED;
            pc = chain->pc;
            max = chain->max;
            n = 0;
            *next = pc;
            if ((reference_state != 0 && interp_reference_path()) || !variant_ready<P>())
                return mips_interp_run(cpu, pc, stop_pc, max, executed, last_word, next);
            WITH_ROOM(ch.reload());
            continue;
        }
        *executed = ran;
        *last_word = d->word;
        *next = bpc + 4;
        return 1;
    }

        // ---- Everything else: the interpreter's own step ----
    L_STEP: {
        WITH_ROOM(ch.flush());
        uint32_t nx = d->pc + 4;
        const uint32_t word = d->word;
        const int32_t rr = mips_interp_step(cpu, d->pc, word, &nx);
        const uint32_t ran = n + uint32_t(d - ops) + 1;
        if (run_ends(rr, word, ran, max, nx, stop_pc)) {
            *executed = ran;
            *last_word = word;
            *next = nx;
            return rr;
        }
        if (BLOCK_UNLIKELY(!variant_ready<P>())) {
            uint32_t more = 0;
            const int32_t r2 = mips_interp_run(cpu, nx, stop_pc, max - ran, &more, last_word, next);
            *executed = ran + more;
            return r2;
        }
        WITH_ROOM(ch.reload());
        // Stay in the block while the step changed neither the flow, the code nor the map.
        if (nx == d->pc + 4 && d + 1 != end && epoch == arena_epoch &&
            words_match(copy, uint32_t(d - ops) + 1, count, code) && (!in_ram || marks_intact(phys, count))) {
            ++d;
            live = live_slots(cpu);
            sb = scoreboard_state(cpu, live);
            if (interp_pending_load.pending) goto L_STEP;
            goto* labels[d->runner];
        }
        n = ran;
        pc = nx;
        continue;
    }

        // ---- A planned line (line_plan_work_out) ----
        // d is the first record of a line whose word has just missed: the fill left the whole
        // line in the cache, so every fetch of it hits.
        // A line whose plan is not known yet is worked out only in a block built before this
        // call: code that runs once pays for no plan but those the line memo gave its build.
    plan_try:
        if constexpr (P) goto* labels[d->runner];
        plan_lp = &line_plans[d - arena];
        if (plan_lp->state == PLAN_UNKNOWN && int32_t(built_before - cur->serial) <= 0) goto* labels[d->runner];
        stretch_end = end;
        last_line = reinterpret_cast<uintptr_t>(end) - 4 * sizeof(BlockOp);
        // d's line, with end the stretch's (stretch_end).
    plan_enter: {
        if (sb > SB_SETTLE || reinterpret_cast<uintptr_t>(d) > last_line)   // neither quiet nor settle
            goto* labels[d->runner];
        uint32_t state = plan_lp->state;
        if (BLOCK_UNLIKELY(state < PLAN_READY)) {
            if (state == PLAN_UNKNOWN && int32_t(built_before - cur->serial) > 0) {
                line_plan_work_out(*plan_lp, d);
                state = plan_lp->state;
            }
            if (state < PLAN_READY) goto* labels[d->runner];
        }
        const uint32_t cycles = state - PLAN_READY;
        // Every charge of the line only defers: none reaches the deadline.
        if (room < cycles) goto* labels[d->runner];
        plan_sb = sb;
        end = d + 4;
        room -= cycles;
        goto* bare[d->runner];
    }
#define BARE_NEXT() NEXT_IN(bare, plan_done)
// (Labels the instrumented variant does not take the address of: unused there.)
#define BARE(k)                              \
    B_##k: __attribute__((unused));          \
    simple<R_##k, false>(r, *d);             \
    BARE_NEXT();

        BARE(NOP)
        BARE(SLL)
        BARE(SRL)
        BARE(SRA)
        BARE(SLLV)
        BARE(SRLV)
        BARE(SRAV)
        BARE(ADDU)
        BARE(SUBU)
        BARE(AND)
        BARE(OR)
        BARE(XOR)
        BARE(NOR)
        BARE(SLT)
        BARE(SLTU)
        BARE(ADDIU)
        BARE(SLTI)
        BARE(SLTIU)
        BARE(ANDI)
        BARE(ORI)
        BARE(XORI)
        BARE(LUI)
#undef BARE
// The checks of RAM_ACCESS and LOAD or STORE that would leave the plain path, the line's plan
// given up at this record instead.
#define BARE_ACCESS(align)                                                                           \
    const uint32_t addr = r[d->rs] + runner_imm<R_LW>(*d);                                           \
    if (BLOCK_UNLIKELY((addr & (align)) || addr >= 0xC0000000u || (addr & 0x1FFFFFFF) >= GUEST_RAM_CAPACITY)) \
        goto plan_fallback;
#define BARE_LOAD(align, read, extend)                                                               \
    {                                                                                                \
        BARE_ACCESS(align)                                                                           \
        if (BLOCK_UNLIKELY(lockstep_state != 0 || shard_recording)) goto plan_fallback;              \
        const uint32_t v = read(addr);                                                               \
        r[d->rt] = extend;                                                                           \
        r[0] = 0;                                                                                    \
        BARE_NEXT();                                                                                 \
    }
    B_LW: __attribute__((unused)); BARE_LOAD(3, ram_word, v)
    B_LH: __attribute__((unused)); BARE_LOAD(1, ram_half, uint32_t(int32_t(int16_t(v))))
    B_LHU: __attribute__((unused)); BARE_LOAD(1, ram_half, v)
#undef BARE_LOAD
#define BARE_STORE(width, align)                                                                     \
    {                                                                                                \
        BARE_ACCESS(align)                                                                           \
        if (BLOCK_UNLIKELY(((addr & ram_mirror_mask) >> 12) == ram_page)) goto plan_fallback;        \
        last_store_pc = d->pc;                                                                       \
        if (!ram_store_plain<width>(cpu, addr, r[d->rt], ch)) goto plan_fallback;                    \
        BARE_NEXT();                                                                                 \
    }
    B_SW: __attribute__((unused)); BARE_STORE(4, 3)
    B_SH: __attribute__((unused)); BARE_STORE(2, 1)
    B_SB: __attribute__((unused)); BARE_STORE(1, 0)
#undef BARE_STORE
#undef BARE_ACCESS
#undef BARE_NEXT

        // The line ran: its scoreboard at once, then on to the next line, planned again when
        // its first word misses.
    plan_done:
        end = stretch_end;
        // The cache switch is on: the line was entered at a miss, and a reload since (the only
        // thing that sets ch.ic in a planned line) sets it to the block's, which was on then.
        if (d != end && icache_tags[(d->pc & 0xFFC) >> 2] != d->pc) {
            // The next line's first word misses: the scoreboard as the miss leaves it, the line
            // filled (all four words, from the first: cached code), its cost charged; then
            // the next line, planned again.
            plan_commit(cpu, plan_sb, plan_lp->exit, true, live, sb);
            line_fill(d->pc);
            room = ch.charge_fetch(7, room);
            plan_lp += 4;
            goto plan_enter;
        }
        plan_commit(cpu, plan_sb, plan_lp->exit, false, live, sb);
        if (d == end) goto done;
        goto* labels[d->runner];

        // A record the plan cannot run as it is: the records before it get their bookkeeping,
        // and this one runs through its own handler.
    plan_fallback: {
        if (plan_lp == nullptr) {
            // A planned pass: the stretch's end stayed.
            const uint64_t left = plan_replay(cpu, ops, d, ch, live, plan_sb, room + cur->pass_cycles);
            room = uint32_t(left);
            sb = uint32_t(left >> 32);
            goto* labels[d->runner];
        }
        const BlockOp* const head = end - 4;
        end = stretch_end;
        const uint64_t left =
            plan_replay(cpu, head, d, ch, live, plan_sb, room + uint32_t(plan_lp->state - PLAN_READY));
        room = uint32_t(left);
        sb = uint32_t(left >> 32);
        goto* labels[d->runner];
    }

        // A pass through the self-held block (cur) from its self link with the tag checks off
        // (every fetch hits) and a quiet or settling scoreboard: its records up to the closing
        // branch and the branch's tick cost the same cycles and leave the same scoreboard every
        // time (pass_plan_work_out), so they run as a planned line does, ended by the branch,
        // which goes on from after its tick.
    self_pass: __attribute__((unused));
        if constexpr (P) goto* labels[d->runner];
        if (ch.ic || sb > SB_SETTLE) goto* labels[d->runner];
        if (BLOCK_UNLIKELY(cur->pass_state != PLAN_READY)) {
            if (cur->pass_state == PLAN_UNKNOWN) pass_plan_work_out(*cur);
            if (cur->pass_state != PLAN_READY) {
                self_first = labels[d->runner];
                goto* self_first;
            }
        }
        // Every charge of the pass only defers: none reaches the deadline.
        if (room < cur->pass_cycles) goto* labels[d->runner];
        plan_sb = sb;
        plan_lp = nullptr;
        room -= cur->pass_cycles;
        goto* bare[d->runner];
    pass_done: __attribute__((unused)); {
        plan_commit(cpu, plan_sb, cur->pass_exit, false, live, sb);
        // The branch after its tick, which the plan charged.
        static void* const after_tick[R_J - R_BEQ + 1] = {
            &&T_BEQ, &&T_BNE, &&T_BLEZ, &&T_BGTZ, &&T_BLTZ, &&T_BGEZ, &&T_BLTZAL, &&T_BGEZAL, &&T_J,
        };
        goto* after_tick[d->runner - R_BEQ];
    }
        // The branch handlers from after their tick.
    T_BEQ: taken = r[d->rs] == r[d->rt]; link = 0; goto branch;
    T_BNE: taken = r[d->rs] != r[d->rt]; link = 0; goto branch;
    T_BLEZ: taken = int32_t(r[d->rs]) <= 0; link = 0; goto branch;
    T_BGTZ: taken = int32_t(r[d->rs]) > 0; link = 0; goto branch;
    T_BLTZ: taken = int32_t(r[d->rs]) < 0; link = 0; goto branch;
    T_BGEZ: taken = int32_t(r[d->rs]) >= 0; link = 0; goto branch;
    T_BLTZAL: taken = int32_t(r[d->rs]) < 0; link = 1; goto branch;
    T_BGEZAL: taken = int32_t(r[d->rs]) >= 0; link = 1; goto branch;
    T_J: taken = true; link = 2; goto branch;

    leave: {
        const uint32_t ran = n + uint32_t(d - ops) + 1;
        if (ran >= max || leave_pc == stop_pc) {
            WITH_ROOM(ch.flush());
            *executed = ran;
            *last_word = d->word;
            *next = leave_pc;
            return 0;
        }
        n = ran;
        pc = leave_pc;
        continue;
    }

    done: {
        const BlockOp& last = end[-1];
        n += limit;
        const uint32_t nx = last.pc + 4;
        if (n >= max || nx == stop_pc) {
            WITH_ROOM(ch.flush());
            *executed = n;
            *last_word = last.word;
            *next = nx;
            return 0;
        }
        pc = nx;
    }
#undef SIMPLE
#undef NEXT
#undef NEXT_IN
#undef ONE
#undef TICK
#undef FETCH_CHECK
#undef WITH_ROOM
#undef ROOM_IN
#undef ROOM_OUT
    }
}

}  // namespace

int32_t interp_block_run(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max, uint32_t* executed,
                         uint32_t* last_word, uint32_t* next, InterpChain* chain) {
    // The step path without the runner's set-up: the reference, a stepped block, hooks on.
    if ((reference_state != 0 && interp_reference_path()) || step_memo[step_memo_index(pc)] == pc || !plain_ready())
        return mips_interp_run(cpu, pc, stop_pc, max, executed, last_word, next);
    if (interp_hook_mask & INTERP_HOOK_PGXP) return run_blocks<true>(cpu, pc, stop_pc, max, executed, last_word, next, chain);
    return run_blocks<false>(cpu, pc, stop_pc, max, executed, last_word, next, chain);
}

namespace {

// The immediate d's handler reads (runner_imm), for the handlers that read one.
bool runner_reads_imm(const BlockOp& d, uint32_t* imm) {
    switch (d.runner) {
#define IMM_CASE(k) case k: *imm = runner_imm<k>(d); return true;
    IMM_CASE(R_ADDIU) IMM_CASE(R_SLTI) IMM_CASE(R_SLTIU) IMM_CASE(R_ANDI) IMM_CASE(R_ORI) IMM_CASE(R_XORI)
    IMM_CASE(R_LUI) IMM_CASE(R_LW) IMM_CASE(R_LH) IMM_CASE(R_LHU) IMM_CASE(R_LB) IMM_CASE(R_LBU) IMM_CASE(R_SW)
    IMM_CASE(R_SH) IMM_CASE(R_SB) IMM_CASE(R_KLW) IMM_CASE(R_BEQ) IMM_CASE(R_BNE) IMM_CASE(R_BLEZ) IMM_CASE(R_BGTZ)
    IMM_CASE(R_BLTZ) IMM_CASE(R_BGEZ) IMM_CASE(R_BLTZAL) IMM_CASE(R_BGEZAL) IMM_CASE(R_J)
#undef IMM_CASE
    default: return false;
    }
}

}  // namespace

bool interp_block_decode_agrees(uint32_t word, bool kernel) {
    Decoded a;
    BlockOp b;
    std::memset(&a, 0xAB, sizeof a);
    std::memset(&b, 0xAB, sizeof b);
    interp_decode(a, 0x80010000, word);
    a.runner = runner_for(a, kernel);
    const uint32_t how = block_decode(b, 0x80010000, word, block_forms.form[kernel], kernel);
    if (b.pc != a.pc || b.word != a.word || b.op != a.op || b.rs != a.rs || b.rt != a.rt || b.rd != a.rd ||
        b.sa != a.sa || b.flags != a.flags || b.dest != a.dest || b.runner != a.runner ||
        interlock_mask(b) != a.mask)
        return false;
    // The slots the interlock step clears: the mask's registers, and slot 32 for the unused
    // entries, of which there always is one.
    const uint32_t mask = interlock_mask(b);
    uint64_t slots = 0;
    for (uint8_t c : a.clear) slots |= uint64_t(1) << c;
    if (slots != (uint64_t(mask) | uint64_t(1) << LOAD_REG_NONE)) return false;
    uint32_t imm = 0;
    if (runner_reads_imm(b, &imm) && imm != a.imm) return false;
    const uint8_t flow = runner_table.flow[a.op];
    const uint32_t expect = uint32_t(flow == FLOW_TRANSFER ? FORM_TRANSFER : flow == FLOW_ENDS ? FORM_ENDS : 0) |
                            ((a.flags & F_LOAD) != 0 && a.runner == R_STEP ? FORM_LOAD_STEP : 0) |
                            uint32_t(holds_line(a.runner) ? F_LINE_HELD : 0) << 8;
    return how == expect;
}

bool interp_block_build_agrees(uint32_t pc) {
    const uint8_t* const code = code_address(pc);
    if (code == nullptr) return false;
    if (arena_used + 2 * PAGE_WORDS > ARENA_RECORDS) interp_blocks_flush();   // both builds in this arena
    Block fours{}, ones{};
    build(fours, pc, code);
    words_one_at_a_time = true;
    build(ones, pc, code);
    words_one_at_a_time = false;
    if (fours.count != ones.count || fours.stepped != ones.stepped) return false;
    for (uint32_t i = 0; i < fours.count; ++i) {
        const BlockOp& a = fours.ops[i];
        const BlockOp& b = ones.ops[i];
        if (a.pc != b.pc || a.word != b.word || a.op != b.op || a.rs != b.rs || a.rt != b.rt || a.rd != b.rd ||
            a.sa != b.sa || a.flags != b.flags || a.dest != b.dest || a.runner != b.runner ||
            interlock_mask(a) != interlock_mask(b))
            return false;
    }
    return true;
}

bool interp_block_marks_agree(uint32_t pc) {
    const uint8_t* const code = code_address(pc);
    if (code == nullptr) return false;
    if (arena_used + PAGE_WORDS > ARENA_RECORDS) interp_blocks_flush();
    Block b{};
    build(b, pc, code);
    const bool marked = b.marked == executed_map_generation;
    return marked == (b.ram && marks_intact(b.phys, b.count)) && (b.ram || b.marked == 0);
}
