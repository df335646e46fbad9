// Decoded blocks, the builder: the records of a block's words from their forms, one at a time or
// four at a time with the record and line memos, the line marks, and the block store's arena.
#include "runtime/core/interp_blocks_internal.h"

namespace interp_blocks_detail {

// Four or eight record bytes at once, the first in the low bits (one store on a little-endian
// host).
static BLOCK_INLINE void record_write_le32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 4);
#else
    mem_write_le32(p, v);
#endif
}

static BLOCK_INLINE void record_write_le64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &v, 8);
#else
    mem_write_le32(p, uint32_t(v));
    mem_write_le32(p + 4, uint32_t(v >> 32));
#endif
}

// The record of word (at pc) from its form f, when f needs no full decode; line is F_LINE_HELD
// or 0 for the flags, and a kernel word load into r0 is left as R_KLW (block_decode's fix).
static BLOCK_INLINE void record_from_form(BlockOp& d, uint32_t pc, uint32_t word, const BlockForm& f, uint32_t line) {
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
__attribute__((noinline)) static uint32_t record_special(BlockOp& d, uint32_t word, const BlockForm& f, uint32_t line,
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
static BLOCK_INLINE FourWords four_words(const uint8_t* src) {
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
static BLOCK_INLINE uint32_t records_four(BlockOp* d, uint32_t pc, const FourWords& in, const BlockForm* forms, __m128i lines,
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

alignas(64) static MemoSlot record_memo[2][MEMO_SLOTS];

static uint32_t fill_mask(const BlockOp& d);
static void line_memo_fill();

static BLOCK_INLINE MemoSlot& memo_slot(MemoSlot* memo, uint32_t word) {
    // The slot's byte offset from the hash's top bits.
    const uint32_t at = (word * 0x9E3779B1u) >> (32 - MEMO_BITS - 5) & (MEMO_SLOTS - 1) << 5;
    return *reinterpret_cast<MemoSlot*>(reinterpret_cast<uint8_t*>(memo) + at);
}

// The slot of the record at rec (its word's form plain) and holds, the form's F_LINE_HELD answer.
static BLOCK_INLINE void memo_keep(MemoSlot& slot, const uint8_t* rec, uint32_t holds) {
    std::memcpy(slot.bytes, rec + offsetof(BlockOp, word), 16);
    slot.bytes[MEMO_FLAGS] &= uint8_t(~F_LINE_HELD);
    std::memset(slot.holds, 0, 16);
    slot.holds[MEMO_FLAGS] = uint8_t(holds);
}

// Filled on the first vector run (whichever static initialiser runs first, the memo is ready
// before a slot is read).
static bool memo_ready = false;

__attribute__((noinline)) static void memo_fill() {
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

static BLOCK_INLINE __m128i memo_bytes(const MemoSlot& s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s.bytes)); }
static BLOCK_INLINE __m128i memo_holds(const MemoSlot& s) { return _mm_load_si128(reinterpret_cast<const __m128i*>(s.holds)); }

// The line marks of a vector run (its lines) as records_from_memo takes them: any, from the
// vectors; otherwise the lines themselves, which are known (no word held: uncached code; every
// word but the first of the four held: cached code from the start of a line).
constexpr uint32_t LINES_ANY = 1;   // no lines value: each byte is 0 or 0xFF
constexpr uint32_t LINES_NONE = 0, LINES_FROM_LINE = 0xFFFFFF00u;

// Record j of four from the memo slot s: its bytes with before, the holds of the one before it,
// as its line mark where lines says its word may be held.
template <uint32_t LINES, uint32_t J>
static BLOCK_INLINE __m128i memo_record(const MemoSlot& s, __m128i before, const __m128i* lines) {
    if constexpr (LINES == LINES_ANY) return _mm_or_si128(memo_bytes(s), _mm_and_si128(before, lines[J]));
    else if constexpr ((LINES >> 8 * J & 0xFF) != 0) return _mm_or_si128(memo_bytes(s), before);
    else return memo_bytes(s);
}

// Four records at d from the memo's slots for the words at src (all four found there), pc on,
// with the line marks as LINES says (LINES_ANY: lane j of lines at the flags byte's F_LINE_HELD
// for word j); prev is the holds of the one before the first. Returns the last one's holds, for
// the next four.
template <uint32_t LINES>
static BLOCK_INLINE __m128i records_from_memo(BlockOp* d, uint32_t pc, const MemoSlot& s0, const MemoSlot& s1,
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

alignas(64) static LineSlot line_memo[2][LINE_MEMO_SLOTS];

static BLOCK_INLINE LineSlot& line_slot(LineSlot* memo, uint64_t k0, uint64_t k1) {
    // Words 2 and 3 turned against words 0 and 1, so that lines repeating a pair of words spread.
    const uint64_t h = (k0 ^ (k1 << 29 | k1 >> 35)) * 0x9E3779B97F4A7C15ull;
    return memo[h >> (64 - LINE_MEMO_BITS)];
}

// The records of four all-zero words from a line's first word, for every slot.
static void line_memo_fill() {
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

static RunStop records_run_unseen(BlockOp* d, LinePlan* plans, uint32_t left, const uint8_t* src, uint32_t pc,
                           const BlockForm* forms, MemoSlot* memo, uint32_t lines, uint32_t held);

// records_run with its lines as LINES says (LINES_ANY: any lines); plans, the line plans of the
// records from d on. From a line's first word, with the line memo (LINE_MEMO), or without it for
// code not seen yet, up to a four whose first word the record memo holds.
template <uint32_t LINES, bool LINE_MEMO>
static BLOCK_INLINE RunStop records_run_as(BlockOp* d, LinePlan* plans, uint32_t left, const uint8_t* src, uint32_t pc,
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
__attribute__((noinline)) static RunStop records_run(BlockOp* d, LinePlan* plans, uint32_t left, const uint8_t* src,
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
__attribute__((noinline)) static RunStop records_run_unseen(BlockOp* d, LinePlan* plans, uint32_t left, const uint8_t* src,
                                                     uint32_t pc, const BlockForm* forms, MemoSlot* memo,
                                                     uint32_t lines, uint32_t held) {
    return records_run_as<LINES_FROM_LINE, false>(d, plans, left, src, pc, forms, memo, nullptr, lines, held);
}
#endif

LinePlan line_plans[ARENA_RECORDS];   // one per arena record; the line's first record's is used

// interp_decode and runner_for of word (at pc) into d, with forms the table of d's code region;
// returns record_special's answer for it (for the builder's flow and line marks).
static inline uint32_t block_decode(BlockOp& d, uint32_t pc, uint32_t word, const BlockForm* forms, bool kernel) {
    const BlockForm& f = forms[block_form_key(word)];
    record_from_form(d, pc, word, f, 0);
    if (f.special != 0) return record_special(d, word, f, 0, kernel);
    return uint32_t(f.holds) << 8;
}

static inline bool control_transfer(uint32_t w) {
    uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;
    return op == 0 && ((w & 0x3F) == 0x08 || (w & 0x3F) == 0x09);
}

Block blocks[BLOCK_SLOTS];

uint32_t step_memo[STEP_MEMO_SLOTS];
BlockOp arena[ARENA_RECORDS];
uint8_t arena_code[ARENA_RECORDS * 4];
uint32_t arena_used = 0;
uint32_t arena_epoch = 1;

struct BlockInit {
    BlockInit() { interp_blocks_flush(); }
} block_init;
// The line marks and the stepped answer over records whose handlers changed after the decode.
static bool mark_lines(BlockOp* ops, uint32_t count, bool cached, bool kernel) {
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
__attribute__((noinline)) static bool marks_all_set(uint32_t phys, uint32_t count) {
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
static bool words_one_at_a_time = false;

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
            if (!slot_runner(slot.runner)) last.runner = R_STEP;
            else if (held && (dpc & in_line) != 0) slot.flags |= F_LINE_HELD;
            last.flags = uint8_t((last.flags & ~F_SLOT_MEMORY) | (simple_runner(slot.runner) ? 0 : F_SLOT_MEMORY));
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

}  // namespace interp_blocks_detail

using namespace interp_blocks_detail;

void interp_blocks_flush() {
    // A block of an earlier epoch never matches (block_at compares the epoch), so the slots are
    // cleared only when the epoch wraps.
    if (++arena_epoch == 0) {
        for (Block& b : blocks) b = Block{1, 0, 0, 0, 0, nullptr, nullptr, nullptr, false, false, 0, nullptr, -1};
        arena_epoch = 1;
    }
    for (uint32_t& m : step_memo) m = 1;
    arena_used = 0;
    ++code_view_serial;
}

namespace {

// The immediate d's handler reads (runner_imm), for the handlers that read one.
bool runner_reads_imm(const BlockOp& d, uint32_t* imm) {
    switch (d.runner) {
#define IMM_CASE(k) case k: *imm = runner_imm<k>(d); return true;
    IMM_CASE(R_ADDIU) IMM_CASE(R_SLTI) IMM_CASE(R_SLTIU) IMM_CASE(R_ANDI) IMM_CASE(R_ORI) IMM_CASE(R_XORI)
    IMM_CASE(R_LUI) IMM_CASE(R_LW) IMM_CASE(R_LH) IMM_CASE(R_LHU) IMM_CASE(R_LB) IMM_CASE(R_LBU) IMM_CASE(R_SW)
    IMM_CASE(R_SH) IMM_CASE(R_SB) IMM_CASE(R_KLW) IMM_CASE(R_BEQ) IMM_CASE(R_BNE) IMM_CASE(R_BLEZ) IMM_CASE(R_BGTZ)
    IMM_CASE(R_BLTZ) IMM_CASE(R_BGEZ) IMM_CASE(R_BLTZAL) IMM_CASE(R_BGEZAL) IMM_CASE(R_J) IMM_CASE(R_JAL)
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
