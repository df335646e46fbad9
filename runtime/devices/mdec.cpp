// MDEC video decoder. Commands run when their last parameter arrives: decode (run-length coded
// DCT blocks to 15/24-bit colour or 8-bit monochrome), quantisation tables, scale table. The
// arithmetic (dequantisation, the two-pass integer inverse transform, the colour conversion)
// is fixed exactly here; the start-up self-test checks the fast paths against plain
// evaluations of the same formulas.
#include "runtime/devices/mdec.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"

namespace {

// A decode command asks for at most 0xFFFF * 2 = 131070 halfwords, so live input stays far below
// this bound. It exists to reject implausible sizes in a blob before memory is reserved for them.
constexpr uint32_t INPUT_MAX = 0x400000;    // halfwords a state blob may hold
constexpr uint32_t OUTPUT_MAX = 0x800000;   // bytes a state blob may hold
// Does two jobs in the coefficient stream: before a block it is skipped, and after the DC value it
// ends the block.
constexpr uint16_t PADDING = 0xFE00;
constexpr uint64_t CYCLES_PER_HUNDREDTH = 338688;
// Half of the unit above, so that mdec_active_within() compares to the nearest hundredth of a
// second.
constexpr uint64_t HALF_HUNDREDTH = 169344;

// Numbered as in bits 27..28 of the command word, from which start_command() takes the depth
// unchanged.
enum : uint8_t { DEPTH_4 = 0, DEPTH_8 = 1, DEPTH_24 = 2, DEPTH_15 = 3 };
enum : uint32_t { STOP_COMPLETE = 1, STOP_BEFORE_CR = 2, STOP_MONO_INCOMPLETE = 4 };

// All decoder state sits in one instance that ports, DMA and state functions share without
// locking. An idle decoder has busy clear. A command in progress has busy set and received below
// expected; the write that makes them equal runs it at once.
struct MdecState {
    uint32_t command;
    uint32_t expected;          // parameter halfwords of the current command
    uint32_t received;          // parameter halfwords held
    // Owned heap buffer, with its capacity in halfwords. start_command() reserves room for the
    // whole command, which is why the write paths store without a bounds check.
    uint16_t* in;
    size_t in_cap;
    // Owned heap buffer, with its capacity in bytes. Unread output is the range out_pos..out_size;
    // both return to 0 once it is drained.
    uint8_t* out;
    size_t out_cap;
    uint32_t out_size;
    uint32_t out_pos;
    uint8_t qt_y[64];           // luminance table, stream order
    uint8_t qt_c[64];           // colour table
    int16_t scale[64];          // P[r][c] at r * 8 + c
    // cur_block is 4 for Cr, 5 for Cb and 0..3 for the luma blocks; it rests at 4 between
    // commands.
    uint8_t bit15, is_signed, depth, cur_block, busy, second_flag, dma_in_en, dma_out_en;
    // Statistics of the last command.
    uint32_t last_status;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t stop_reason;
    uint32_t consumed;
    uint32_t input_halfwords;
    uint32_t dma_in_words;
    uint32_t data_reads;
    uint32_t reads_past_end;
    // Movie detection.
    uint32_t decode_count;
    bool have_decode;
    // Value of psx_cycle_count at the last colour decode, meaningful only while have_decode is
    // set. Monochrome decodes leave both alone.
    uint64_t decode_cycle;
};

MdecState m;

// Coefficient index in stream order -> row * 8 + column (the JPEG zig-zag): odd diagonals
// run down the rows, even ones up.
struct ZigZag {
    uint8_t at[64];
    constexpr ZigZag() : at{} {
        int k = 0;
        // s is row + column, constant along a diagonal. For s = 1 the rows run 0, 1 and give
        // entries 1 and 8; for s = 2 they run downwards from 7, and the first one with a valid
        // column is row 2, entry 16.
        for (int s = 0; s < 15; ++s)
            for (int i = 0; i < 8; ++i) {
                const int r = (s & 1) ? i : 7 - i;
                const int c = s - r;
                if (c >= 0 && c < 8) at[k++] = uint8_t(r * 8 + c);
            }
    }
};
constexpr ZigZag zz;
constexpr const uint8_t* zigzag = zz.at;
static_assert(zz.at[1] == 1 && zz.at[2] == 8 && zz.at[3] == 16 && zz.at[63] == 63, "zig-zag order");

// Moves bit 9 up to the sign bit and shifts back arithmetically: 0x3FF becomes -1 and 0x200
// becomes -512.
inline int32_t sext10(uint32_t v) { return int32_t(v << 22) >> 22; }
inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// Correction added to a dequantised coefficient, opposite in sign to the raw value; a raw zero
// stays exactly zero.
inline int32_t rounding(int32_t a) { return a == 0 ? 0 : a < 0 ? 8 : -8; }
inline bool output_pending() { return m.out_pos < m.out_size; }
inline bool params_missing() { return m.received < m.expected; }

// ---- the inverse transform ----

// Pixel value from the second-pass sum: bits 15..23 of S + 0x4000 as a signed 9-bit number,
// saturated to a signed byte.
inline int16_t pixel_of(uint32_t s) {
    // Multiplying by 256 drops bits 24 and up, so the value wraps to 9 bits before it saturates. A
    // sum of 0x400000 gives 128 and saturates to 127, but 0x7FC000 gives 256, which wraps to -256
    // and ends as -128.
    const int32_t s9 = int32_t(s * 256u + 0x400000u) >> 23;
    return int16_t(clamp(s9, -128, 127));
}

// The two passes as written: T[y][u] = (sum_v P[v][y] C[v][u] + 0x4000) >> 15 kept as 16 bits,
// S[y][x] = sum_u T[y][u] P[u][x]. Sums wrap in 32 bits.
void idct_reference(const int16_t* P, const int16_t* C, int16_t* out) {
    int16_t T[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            uint32_t sum = 0;
            for (int v = 0; v < 8; ++v) sum += uint32_t(int32_t(P[v * 8 + y]) * int32_t(C[v * 8 + u]));
            T[y * 8 + u] = int16_t(int32_t(sum + 0x4000u) >> 15);
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t sum = 0;
            for (int u = 0; u < 8; ++u) sum += uint32_t(int32_t(T[y * 8 + u]) * int32_t(P[u * 8 + x]));
            out[y * 8 + x] = pixel_of(sum);
        }
}

// The same result, arranged for the compiler's vector units: 16-bit multiplies into 32-bit
// sums, eight lanes per row, and a shortcut for blocks that carry only the DC coefficient.
void idct_fast(const int16_t* __restrict P, const int16_t* __restrict C, bool dc_only, int16_t* __restrict out) {
    if (dc_only) {
        const int32_t c = C[0];
        for (int y = 0; y < 8; ++y) {
            // With only C[0] set, the other columns of T would be (0 + 0x4000) >> 15 = 0, so one
            // value per row is enough and the result equals the full transform bit for bit.
            const int32_t t = int16_t(int32_t(uint32_t(int32_t(P[y]) * c) + 0x4000u) >> 15);
            for (int x = 0; x < 8; ++x) out[y * 8 + x] = pixel_of(uint32_t(t * int32_t(P[x])));
        }
        return;
    }
    int16_t T[64];
    for (int y = 0; y < 8; ++y) {
        // Unsigned accumulators make overflow wrap as in the reference; signed ones would be
        // undefined behaviour.
        uint32_t acc[8] = {};
        for (int v = 0; v < 8; ++v) {
            const int16_t p = P[v * 8 + y];
            const int16_t* c = C + v * 8;
            for (int u = 0; u < 8; ++u) acc[u] += uint32_t(int32_t(p) * int32_t(c[u]));
        }
        for (int u = 0; u < 8; ++u) T[y * 8 + u] = int16_t(int32_t(acc[u] + 0x4000u) >> 15);
    }
    for (int y = 0; y < 8; ++y) {
        uint32_t acc[8] = {};
        for (int u = 0; u < 8; ++u) {
            const int16_t t = T[y * 8 + u];
            const int16_t* p = P + u * 8;
            for (int x = 0; x < 8; ++x) acc[x] += uint32_t(int32_t(t) * int32_t(p[x]));
        }
        for (int x = 0; x < 8; ++x) out[y * 8 + x] = pixel_of(acc[x]);
    }
}

// ---- colour ----

inline int32_t conv(int32_t y, int32_t p) {
    // The shift rounds the chroma term to the nearest integer on its own, before luma is added.
    // That is what lets offset_r(), offset_g() and offset_b() compute it once for several pixels.
    const int32_t v = y + ((p + 128) >> 8);
    return clamp(int32_t(uint32_t(v) << 23) >> 23, -128, 127);
}

// Per-pixel formulas.
void rgb_reference(int32_t y, int32_t cb, int32_t cr, int32_t rgb[3]) {
    rgb[0] = conv(y, 359 * cr);
    // Masking with ~31 rounds the Cb product down to a multiple of 32 before Cr is added: cb = 1
    // gives -88, which becomes -96. The two products therefore cannot be merged or reordered.
    rgb[1] = conv(y, ((-88 * cb) & ~31) + (-183 * cr));
    rgb[2] = conv(y, 454 * cb);
}

// The chroma terms of the formulas, (p + 128) >> 8: one set per chroma sample, shared by the
// four luma samples it covers.
inline int16_t offset_r(int32_t cr) { return int16_t((359 * cr + 128) >> 8); }
inline int16_t offset_g(int32_t cb, int32_t cr) { return int16_t((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8); }
inline int16_t offset_b(int32_t cb) { return int16_t((454 * cb + 128) >> 8); }

// Luma plus chroma term, wrapped to 9 bits and saturated to a signed byte, in 16-bit lanes.
inline int16_t sat9(int16_t v) {
    // Shifting up by 7 and back keeps the low 9 bits with their sign. Luma 127 with cr = 127 has a
    // red term of 178; the sum 305 wraps to -207 and saturates to -128, exactly as conv() does.
    const int16_t w = int16_t(int16_t(uint16_t(v) << 7) >> 7);
    return std::min<int16_t>(127, std::max<int16_t>(-128, w));
}

// Eight pixels at once: luma samples and their chroma terms in, components out.
void rgb_row8(const int16_t* __restrict y, const int16_t* __restrict ro, const int16_t* __restrict go,
              const int16_t* __restrict bo, int16_t* __restrict r, int16_t* __restrict g, int16_t* __restrict b) {
    for (int i = 0; i < 8; ++i) {
        r[i] = sat9(int16_t(y[i] + ro[i]));
        g[i] = sat9(int16_t(y[i] + go[i]));
        b[i] = sat9(int16_t(y[i] + bo[i]));
    }
}

// Adds 128 to make the component unsigned and 4 to round, then keeps 5 bits: 0 gives 16. 127 gives
// 259 >> 3 = 32, which the minimum brings back to 31 so that it cannot spill into the next
// component.
inline uint16_t c5(int16_t c) { return uint16_t(std::min<int16_t>(31, int16_t((c + 132) >> 3))); }

// ---- buffers ----

bool grow(void** buf, size_t* cap, size_t min, size_t start, size_t elem) {
    if (min <= *cap && *buf != nullptr) return true;
    size_t n = *cap ? *cap : start;
    while (n < min) {
        // Stops before n * 2 * elem could exceed SIZE_MAX; a wrapped size would yield a buffer
        // smaller than the recorded capacity.
        if (n > (SIZE_MAX / 2) / elem) return false;
        n *= 2;
    }
    // Keeps the contents, which decode() relies on when output grows between macroblocks. The
    // block may move, so pointers into m.in or m.out must be fetched again after a reserve.
    void* p = std::realloc(*buf, n * elem);
    if (p == nullptr) return false;
    *buf = p;
    *cap = n;
    return true;
}

void free_buffers() {
    std::free(m.in);
    std::free(m.out);
    m.in = nullptr;
    m.out = nullptr;
    m.in_cap = m.out_cap = 0;
}

// ---- decoding ----

// One block from the input at *pos into the coefficient matrix; returns true when only the DC
// coefficient is non-zero.
bool decode_block(const uint8_t* table, uint32_t* pos, int16_t* C) {
    const uint16_t* in = m.in;
    const uint32_t n = m.received;
    uint32_t p = *pos;
    std::memset(C, 0, 64 * sizeof(int16_t));
    uint16_t h = PADDING;
    while (p < n && in[p] == PADDING) h = in[p++];
    if (p < n) h = in[p++];   // else the last padding read stands as the DC value
    // The top 6 bits of the DC halfword are the quantiser scale for the block's other
    // coefficients; the DC value itself is multiplied by table[0] alone.
    const int32_t q = h >> 10;
    const int32_t d = sext10(h & 0x3FF);
    const int32_t t0 = table[0];
    // A zero table entry bypasses quantisation and scales by 32 instead. For d = 10 and an entry
    // of 2 the result is 10 * 2 * 16 - 8 = 312.
    C[0] = int16_t(clamp(t0 != 0 ? d * t0 * 16 + rounding(d) : d * 32, -0x4000, 0x3FFF));
    bool dc_only = true;
    int32_t k = 0;
    while (p < n) {
        h = in[p++];
        if (h == PADDING) break;
        // The top 6 bits count the zero coefficients to skip. From k = 0, halfword 0x0805 skips 2
        // and puts the value 5 at k = 3, which the zig-zag maps to row 2, column 0.
        k += 1 + (h >> 10);
        // A run past the end finishes the block; its halfword is already consumed and its value is
        // dropped.
        if (k > 63) break;
        const int32_t a = sext10(h & 0x3FF);
        const int32_t mq = int32_t(table[k]) * q;
        // The product is cut down to a multiple of 8 before doubling. With a = 5, table entry 8
        // and q = 1: 40 * 2 - 8 = 72. The clamp keeps coefficients within 15 bits.
        const int32_t v = clamp(mq != 0 ? ((a * mq) & ~7) * 2 + rounding(a) : a * 32, -0x4000, 0x3FFF);
        // The quantisation table is indexed in stream order but the matrix by row and column, so
        // only the matrix index goes through the zig-zag.
        C[zigzag[k]] = int16_t(v);
        if (v != 0) dc_only = false;
        // Position 63 ends the block without waiting for an end code. If one follows, the next
        // call skips it as leading padding.
        if (k == 63) break;
    }
    *pos = p;
    ++m.blocks;
    return dc_only;
}

void transform_block(const uint8_t* table, uint32_t* pos, int16_t* out) {
    alignas(16) int16_t C[64];
    const bool dc_only = decode_block(table, pos, C);
    idct_fast(m.scale, C, dc_only, out);
}

// Eight 15-bit pixels from their components.
void pack15_row8(const int16_t* __restrict r, const int16_t* __restrict g, const int16_t* __restrict b,
                 uint16_t flip, uint16_t top, uint16_t* __restrict out) {
    for (int i = 0; i < 8; ++i) out[i] = uint16_t(uint16_t((c5(r[i]) | c5(g[i]) << 5 | c5(b[i]) << 10) ^ flip) | top);
}

// Takes the blocks in stream order, Cr, Cb and then four luma blocks, and appends 16x16 pixels row
// by row: 768 bytes at 24 bits or 512 at 15 bits.
void emit_macroblock(const int16_t blk[6][64]) {
    const bool is24 = m.depth == DEPTH_24;
    const uint32_t bytes = is24 ? 768 : 512;
    if (!mdec_reserve_output(size_t(m.out_size) + bytes)) return;   // left out of the output
    // Taken after the reserve, which may have moved the buffer.
    uint8_t* o = m.out + m.out_size;
    // Chroma terms per chroma sample, then spread over the two luma columns each covers.
    alignas(16) int16_t ro[64], go[64], bo[64];
    for (int i = 0; i < 64; ++i) {
        const int32_t cr = blk[0][i], cb = blk[1][i];
        ro[i] = offset_r(cr);
        go[i] = offset_g(cb, cr);
        bo[i] = offset_b(cb);
    }
    alignas(16) int16_t er[128], eg[128], eb[128];
    for (int i = 0; i < 128; ++i) {
        // i walks 8 rows of 16 columns. i = 21 is row 1, column 5, and takes chroma sample 1 * 8 +
        // 2 = 10. Rows are doubled later, through y >> 1.
        const int c = (i >> 4) * 8 + ((i & 15) >> 1);
        er[i] = ro[c];
        eg[i] = go[c];
        eb[i] = bo[c];
    }
    // Inverts the top bit of each 5-bit component, turning the offset form from c5() into two's
    // complement: a zero component is 16 before the flip and 0 after it.
    const uint16_t flip = m.is_signed ? 0x4210 : 0;
    const uint16_t top = m.bit15 ? 0x8000 : 0;
    const int16_t bias = m.is_signed ? 0 : 128;
    for (int y = 0; y < 16; ++y) {
        for (int half = 0; half < 2; ++half) {
            // Luma blocks lie left to right, then top to bottom. For y = 10 in the right half this
            // is blk[5], row 2.
            const int16_t* yb = blk[2 + (y >= 8 ? 2 : 0) + half] + (y & 7) * 8;
            const int e = (y >> 1) * 16 + half * 8;
            alignas(16) int16_t r[8], g[8], b[8];
            rgb_row8(yb, er + e, eg + e, eb + e, r, g, b);
            if (is24) {
                for (int i = 0; i < 8; ++i) {
                    o[3 * i] = uint8_t(r[i] + bias);
                    o[3 * i + 1] = uint8_t(g[i] + bias);
                    o[3 * i + 2] = uint8_t(b[i] + bias);
                }
                o += 24;
            } else {
                alignas(16) uint16_t px[8];
                pack15_row8(r, g, b, flip, top, px);
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(o, px, sizeof px);
                } else {
                    for (int i = 0; i < 8; ++i) mem_write_le16(o + 2 * i, px[i]);
                }
                o += 16;
            }
        }
    }
    m.out_size += bytes;
    ++m.macroblocks;
}

void decode() {
    ++m.decode_count;
    // A new decode discards output that was not read.
    m.out_size = m.out_pos = 0;
    m.macroblocks = m.blocks = m.stop_reason = m.consumed = 0;
    m.input_halfwords = m.received;
    const uint32_t n = m.received;
    uint32_t pos = 0;
    if (m.depth == DEPTH_24 || m.depth == DEPTH_15) {
        alignas(16) int16_t blk[6][64];
        while (pos < n && m.stop_reason == 0) {
            for (int b = 0; b < 6; ++b) {
                if (pos >= n) {
                    // The loop condition has already covered b = 0, so b is 1..5 here and the
                    // recorded reason is 3..7.
                    m.stop_reason = STOP_BEFORE_CR + b;   // the partial macroblock is dropped
                    break;
                }
                // Chroma comes first in the stream but is numbered 4 and 5; the luma blocks that
                // follow are 0..3.
                m.cur_block = b < 2 ? uint8_t(4 + b) : uint8_t(b - 2);
                transform_block(b < 2 ? m.qt_c : m.qt_y, &pos, blk[b]);
            }
            if (m.stop_reason == 0) emit_macroblock(blk);
        }
        if (m.stop_reason == 0) m.stop_reason = STOP_COMPLETE;
        m.have_decode = true;
        m.decode_cycle = psx_cycle_count;
    } else {
        // 4-bit output is produced like 8-bit: 64 bytes per block.
        alignas(16) int16_t blk[64];
        while (pos < n) {
            transform_block(m.qt_y, &pos, blk);
            if (!mdec_reserve_output(size_t(m.out_size) + 64)) continue;
            uint8_t* o = m.out + m.out_size;
            for (int i = 0; i < 64; ++i) o[i] = uint8_t(blk[i] + (m.is_signed ? 0 : 128));
            m.out_size += 64;
        }
        m.stop_reason = pos >= n ? STOP_COMPLETE : STOP_MONO_INCOMPLETE;
    }
    m.consumed = pos;
    m.cur_block = 4;
}

// Runs the complete command in m.in at once and returns to idle, so decoding takes no guest time
// here.
void execute() {
    switch (m.command >> 29) {
    case 1:
        decode();
        break;
    case 2: {
        // Zero-filled, so table bytes that were not supplied become 0, which selects the
        // unquantised path in decode_block().
        uint8_t bytes[128] = {};
        for (uint32_t i = 0; i < m.received && i < 64; ++i) {
            bytes[2 * i] = uint8_t(m.in[i]);
            bytes[2 * i + 1] = uint8_t(m.in[i] >> 8);
        }
        std::memcpy(m.qt_y, bytes, 64);
        // Without bit 0 only one table was sent, and it serves luma and colour alike.
        std::memcpy(m.qt_c, (m.command & 1) ? bytes + 64 : bytes, 64);
        break;
    }
    case 3:
        // Dropping 3 bits leaves -4096..4095. With coefficients held to -0x4000..0x3FFF, a
        // first-pass sum stays within 2^29, and its value after the shift by 15 fits the 16-bit T.
        for (uint32_t k = 0; k < 64 && k < m.received; ++k) m.scale[k] = int16_t(int16_t(m.in[k]) >> 3);
        break;
    default:
        break;
    }
    // Clears both counts with busy, so the next word written is taken as a new command.
    m.expected = m.received = 0;
    m.busy = 0;
}

void start_command(uint32_t word) {
    m.command = word;
    m.bit15 = (word >> 25) & 1;
    m.is_signed = (word >> 26) & 1;
    m.depth = (word >> 27) & 3;
    m.cur_block = 4;
    m.received = 0;
    m.busy = 1;
    switch (word >> 29) {
    // The command counts 32-bit words while the decoder counts halfwords: a size of 0x20 expects
    // 64.
    case 1: m.expected = (word & 0xFFFF) * 2; break;
    case 2: m.expected = (word & 1) ? 64 : 32; break;
    case 3: m.expected = 64; break;
    default: m.expected = 0; break;
    }
    // A command without parameters, or one whose buffer cannot be reserved, is dropped here,
    // leaving the decoder idle. Its format bits stay set and show up in the status word.
    if (m.expected == 0 || !mdec_reserve_input(m.expected)) {
        m.expected = 0;
        m.busy = 0;
    }
}

uint32_t status_word() {
    // The low field holds the missing words minus one: 64 halfwords with none received read 31,
    // the last missing word reads 0, and no pending parameters read 0xFFFF.
    const uint32_t remaining = (m.busy && params_missing()) ? ((m.expected - m.received + 1) / 2 - 1) & 0xFFFF : 0xFFFF;
    uint32_t s = remaining;
    s |= uint32_t(m.cur_block & 7) << 16;
    s |= uint32_t(m.bit15 & 1) << 23;
    s |= uint32_t(m.is_signed & 1) << 24;
    s |= uint32_t(m.depth & 3) << 25;
    if (output_pending() && m.dma_out_en) s |= 1u << 27;
    // Same condition as mdec_dma_in_ready(), gated by the enable bit. Pending output blocks the
    // input request, because the next decode would discard it.
    if (!output_pending() && (!m.busy || params_missing()) && m.dma_in_en) s |= 1u << 28;
    if (m.busy) s |= 1u << 29;
    if (output_pending() || (m.busy && !params_missing())) s |= 1u << 30;
    if (!output_pending()) s |= 1u << 31;
    m.last_status = s;
    return s;
}

uint32_t read_data_word() {
    ++m.data_reads;
    if (!output_pending()) {
        ++m.reads_past_end;
        m.out_size = m.out_pos = 0;
        return 0;
    }
    uint32_t w = 0;
    if (m.out_size - m.out_pos >= 4) {
        w = mem_read_le32(m.out + m.out_pos);
        m.out_pos += 4;
    } else {
        // Fewer than four bytes are left: they fill the word from the low end and the upper bytes
        // stay zero.
        for (uint32_t i = 0; m.out_pos < m.out_size; ++i) w |= uint32_t(m.out[m.out_pos++]) << (8 * i);
    }
    if (m.out_pos >= m.out_size) m.out_size = m.out_pos = 0;
    return w;
}

// ---- the start-up self-test ----

struct Lcg {
    uint32_t s;
    uint32_t next() {
        s = s * 1103515245u + 12345u;
        return s >> 16;
    }
};

// Compares the fast paths with the reference formulas and aborts the process on a mismatch. It
// borrows m.scale as a test table, so it may run only when no guest table is loaded, as in
// mdec_reset().
void self_test() {
    // The double modulo keeps the index in 0..8 for negative differences: u = 0, x = 1 gives 8 and
    // the entry 1024. Entries range from -1024 to 1024.
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) m.scale[u * 8 + x] = int16_t(-1024 + 256 * (((u - x) % 9 + 9) % 9));
    Lcg rng{0x4D444543};
    for (int c = 0; c < 512; ++c) {
        int16_t C[64] = {};
        if (c < 8) {
            C[0] = int16_t(100 * c);
        } else {
            for (int16_t& v : C) v = int16_t(rng.next());
        }
        int16_t fast[64], ref[64];
        // The first eight cases carry a DC value alone and test the shortcut; the others take the
        // full path.
        idct_fast(m.scale, C, c < 8, fast);
        idct_reference(m.scale, C, ref);
        if (std::memcmp(fast, ref, sizeof fast) != 0) std::abort();
    }
    Lcg crng{0x52474221};
    for (int c = 0; c < 256 + 64; ++c) {
        const int32_t bias = c >= 256 ? 0 : 128;
        int16_t y[8], ro[8], go[8], bo[8], r[8], g[8], b[8];
        int32_t cb[8], cr[8];
        for (int i = 0; i < 8; ++i) {
            y[i] = int16_t(int32_t(crng.next() % 255) - 128);
            cb[i] = int32_t(crng.next() % 255) - 128;
            cr[i] = int32_t(crng.next() % 255) - 128;
            ro[i] = offset_r(cr[i]);
            go[i] = offset_g(cb[i], cr[i]);
            bo[i] = offset_b(cb[i]);
        }
        rgb_row8(y, ro, go, bo, r, g, b);
        for (int i = 0; i < 8; ++i) {
            int32_t ref[3];
            rgb_reference(y[i], cb[i], cr[i], ref);
            if (uint8_t(r[i] + bias) != uint8_t(ref[0] + bias) || uint8_t(g[i] + bias) != uint8_t(ref[1] + bias) ||
                uint8_t(b[i] + bias) != uint8_t(ref[2] + bias))
                std::abort();
        }
    }
    std::memset(m.scale, 0, sizeof m.scale);
    m.is_signed = 0;
    m.depth = DEPTH_15;
}

void put32(uint8_t*& p, uint32_t v) { mem_write_le32(p, v); p += 4; }
uint32_t get32(const uint8_t*& p) { const uint32_t v = mem_read_le32(p); p += 4; return v; }

}  // namespace

// ---- ports ----

void mdec_reset() {
    // Must come before the state is overwritten, or the buffer pointers would be lost and the
    // memory leaked.
    free_buffers();
    m = MdecState{};
    std::memset(m.qt_y, 1, 64);
    std::memset(m.qt_c, 1, 64);
    m.depth = DEPTH_15;
    m.cur_block = 4;
    self_test();
}

void mdec_command_write(uint32_t word) {
    if (m.busy && params_missing()) {
        m.in[m.received++] = uint16_t(word);
        // The low halfword comes first. With an odd count the upper half of the last word is
        // dropped instead of being stored past expected.
        if (m.received < m.expected) m.in[m.received++] = uint16_t(word >> 16);
        if (m.received >= m.expected) execute();
        return;
    }
    start_command(word);
}

void mdec_reg_write(uint32_t addr, uint32_t value) {
    if ((addr & 7) == 0) {
        mdec_command_write(value);
        return;
    }
    if (value & 0x80000000u) {
        // Reset: back to idle; the buffers, the tables and the movie-detection marks stay.
        const MdecState keep = m;
        m = MdecState{};
        m.in = keep.in;
        m.in_cap = keep.in_cap;
        m.out = keep.out;
        m.out_cap = keep.out_cap;
        std::memcpy(m.qt_y, keep.qt_y, 64);
        std::memcpy(m.qt_c, keep.qt_c, 64);
        std::memcpy(m.scale, keep.scale, sizeof m.scale);
        m.decode_count = keep.decode_count;
        m.have_decode = keep.have_decode;
        m.decode_cycle = keep.decode_cycle;
        m.depth = DEPTH_15;
        m.cur_block = 4;
    }
    // Applies to every control write, including one that has just reset the decoder.
    m.dma_in_en = (value >> 30) & 1;
    m.dma_out_en = (value >> 29) & 1;
}

uint32_t mdec_reg_read(uint32_t addr) { return (addr & 7) == 0 ? read_data_word() : status_word(); }

void mdec_dma_write_word(uint32_t word) { mdec_command_write(word); }

// Bulk form of mdec_command_write() that may span several commands. It returns the words taken,
// which is fewer than n once output is pending, so the caller must keep the rest for later.
uint32_t mdec_dma_write_block(const uint32_t* words, uint32_t n) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(words);
    uint32_t taken = 0;
    while (taken < n) {
        if (output_pending() || (m.busy && !params_missing())) break;
        // A 40-word block opening with a two-table quantisation command uses 1 + 32 words for it,
        // and word 34 then starts the next command.
        if (!m.busy) {
            start_command(mem_read_le32(src + 4 * taken++));
            continue;
        }
        const uint32_t want = (m.expected - m.received + 1) / 2;
        const uint32_t k = n - taken < want ? n - taken : want;
        uint16_t* in = m.in;
        uint32_t r = m.received;
        for (uint32_t i = 0; i < k; ++i) {
            const uint32_t w = mem_read_le32(src + 4 * (taken + i));
            in[r++] = uint16_t(w);
            if (r < m.expected) in[r++] = uint16_t(w >> 16);
        }
        m.received = r;
        taken += k;
        // A decode that produced output makes the next pass of the loop stop.
        if (m.received >= m.expected) execute();
    }
    return taken;
}

uint32_t mdec_dma_read_word() { return read_data_word(); }

// Returns the words delivered. Unlike read_data_word() on an empty buffer, it ends early without
// supplying zeros or counting reads past the end.
uint32_t mdec_dma_read_block(uint32_t* dst, uint32_t n) {
    // Whole words straight out of the buffer, then the ragged tail (if any) word by word.
    uint32_t i = 0;
    if (output_pending()) {
        const uint32_t whole = (m.out_size - m.out_pos) / 4;
        const uint32_t k = whole < n ? whole : n;
        const uint8_t* src = m.out + m.out_pos;
        for (uint32_t j = 0; j < k; ++j) dst[j] = mem_read_le32(src + 4 * j);
        m.out_pos += 4 * k;
        m.data_reads += k;
        i = k;
        if (m.out_pos >= m.out_size) m.out_size = m.out_pos = 0;
    }
    while (i < n && output_pending()) dst[i++] = read_data_word();
    return i;
}

bool mdec_dma_in_ready() { return !output_pending() && (!m.busy || params_missing()); }
bool mdec_dma_out_ready() { return output_pending(); }
void mdec_dma_in_started(uint32_t) {}
void mdec_dma_out_started(uint32_t) {}
void mdec_dma_in_done(uint32_t, uint32_t words) { m.dma_in_words += words; }
void mdec_dma_out_done(uint32_t, uint32_t) {}

// ---- queries ----

uint32_t mdec_decode_count() { return m.decode_count; }

bool mdec_active_within(uint32_t hundredths) {
    // A mark later than the current cycle count is treated as no decode; the unsigned subtraction
    // below would wrap otherwise.
    if (!m.have_decode || m.decode_cycle > psx_cycle_count) return false;
    // For one hundredth the limit is 338688 + 169344 = 508032 cycles.
    return psx_cycle_count - m.decode_cycle <= uint64_t(hundredths) * CYCLES_PER_HUNDREDTH + HALF_HUNDREDTH;
}

int64_t mdec_cycles_since_decode() {
    if (!m.have_decode || m.decode_cycle > psx_cycle_count) return -1;
    return int64_t(psx_cycle_count - m.decode_cycle);
}

void mdec_debug_snapshot(MdecDebugSnapshot* out) {
    if (out == nullptr) return;
    *out = MdecDebugSnapshot{};
    out->command = m.command;
    out->expected = m.expected;
    out->received = m.received;
    out->out_size = m.out_size;
    out->out_pos = m.out_pos;
    out->depth = m.depth;
    out->is_signed = m.is_signed;
    out->bit15 = m.bit15;
    out->busy = m.busy;
    out->second_flag = m.second_flag;
    out->dma_in_enable = m.dma_in_en;
    out->dma_out_enable = m.dma_out_en;
    out->last_status = m.last_status;
    out->macroblocks = m.macroblocks;
    out->blocks = m.blocks;
    out->stop_reason = m.stop_reason;
    out->consumed = m.consumed;
    out->input_halfwords = m.input_halfwords;
    out->dma_in_words = m.dma_in_words;
    out->data_reads = m.data_reads;
    out->reads_past_end = m.reads_past_end;
}

uint64_t mdec_trace_total() { return 0; }
uint32_t mdec_trace_get(void*, uint32_t) { return 0; }
void mdec_trace_clear() {}

bool mdec_reserve_input(size_t halfwords) {
    return grow(reinterpret_cast<void**>(&m.in), &m.in_cap, halfwords, 256, sizeof(uint16_t));
}

bool mdec_reserve_output(size_t bytes) {
    return grow(reinterpret_cast<void**>(&m.out), &m.out_cap, bytes, 4096, 1);
}

// ---- state blob ----

size_t mdec_state_size() {
    // The size follows the input and output held at the moment, so the decoder must not run
    // between this call and mdec_state_save(). Zero means the size does not fit 32 bits, and the
    // save then writes nothing.
    const uint64_t n = uint64_t(MDEC_STATE_HEADER) + 2ull * m.received + m.out_size;
    return n > 0xFFFFFFFFull ? 0 : size_t(n);
}

void mdec_state_save(uint8_t* out) {
    const size_t size = mdec_state_size();
    if (out == nullptr || size == 0) return;
    uint8_t* p = out;
    // mdec_state_check() reads fields at fixed offsets in this order: expected at 8, out_pos at
    // 48, busy at 64 and the two payload sizes at 324 and 328. Moving a field means changing the
    // check and the load too.
    for (uint32_t v : {MDEC_STATE_VERSION, m.command, m.expected, m.last_status, m.macroblocks, m.blocks,
                       m.stop_reason, m.consumed, m.input_halfwords, m.dma_in_words, m.data_reads,
                       m.reads_past_end, m.out_pos, 0u, 0u})
        put32(p, v);
    for (uint8_t b : {m.bit15, m.is_signed, m.depth, m.cur_block, m.busy, m.second_flag, m.dma_in_en, m.dma_out_en})
        *p++ = b;
    std::memcpy(p, m.qt_y, 64);
    p += 64;
    std::memcpy(p, m.qt_c, 64);
    p += 64;
    for (int i = 0; i < 64; ++i) {   // column by column
        // Entry 1 of the blob is row 1, column 0; mdec_state_load() uses the same index formula.
        mem_write_le16(p, uint16_t(m.scale[(i % 8) * 8 + i / 8]));
        p += 2;
    }
    put32(p, m.received);
    put32(p, m.out_size);
    // Stored as a distance rather than an absolute cycle, with -1 for no decode.
    const int64_t elapsed = mdec_cycles_since_decode();
    put32(p, uint32_t(uint64_t(elapsed)));
    put32(p, uint32_t(uint64_t(elapsed) >> 32));
    for (uint32_t i = 0; i < m.received; ++i) {
        mem_write_le16(p, m.in[i]);
        p += 2;
    }
    if (m.out_size) std::memcpy(p, m.out, m.out_size);
}

bool mdec_state_check(const uint8_t* in, size_t size) {
    if (in == nullptr || size < MDEC_STATE_HEADER) return false;
    const uint32_t version = mem_read_le32(in);
    if (version != 1 && version != 2) return false;
    const uint32_t expected = mem_read_le32(in + 8);
    const uint32_t out_pos = mem_read_le32(in + 48);
    const uint8_t busy = in[64];
    const uint32_t held_in = mem_read_le32(in + 324);
    const uint32_t held_out = mem_read_le32(in + 328);
    // out_pos may equal the output size but not pass it, or the unread length would wrap to a huge
    // number.
    if (held_in > INPUT_MAX || held_out > OUTPUT_MAX || held_out < out_pos) return false;
    // A pending command never expects more than the input can hold, nor holds more than it expects.
    if (expected > INPUT_MAX || (busy && held_in > expected)) return false;
    return size >= uint64_t(MDEC_STATE_HEADER) + held_out + 2ull * held_in;
}

bool mdec_state_load(const uint8_t* in, size_t size) {
    if (!mdec_state_check(in, size)) return false;
    const uint32_t expected = mem_read_le32(in + 8);
    const uint32_t held_in = mem_read_le32(in + 324);
    const uint32_t held_out = mem_read_le32(in + 328);
    const size_t need_in = held_in > expected ? held_in : expected;
    // Everything that can fail happens before the first register is changed, so a false return
    // leaves the decoder state as it was, apart from possibly larger buffers. Input is sized for
    // expected too, because a pending command goes on filling it.
    if (!mdec_reserve_input(need_in ? need_in : 1) || !mdec_reserve_output(held_out ? held_out : 1)) return false;
    const uint8_t* p = in;
    const uint32_t version = get32(p);
    m.command = get32(p);
    m.expected = get32(p);
    m.last_status = get32(p);
    m.macroblocks = get32(p);
    m.blocks = get32(p);
    m.stop_reason = get32(p);
    m.consumed = get32(p);
    m.input_halfwords = get32(p);
    m.dma_in_words = get32(p);
    m.data_reads = get32(p);
    m.reads_past_end = get32(p);
    m.out_pos = get32(p);
    p += 8;
    m.bit15 = *p++;
    m.is_signed = *p++;
    m.depth = *p++ & 3;
    m.cur_block = *p++;
    m.busy = *p++;
    m.second_flag = *p++;
    m.dma_in_en = *p++;
    m.dma_out_en = *p++;
    std::memcpy(m.qt_y, p, 64);
    p += 64;
    std::memcpy(m.qt_c, p, 64);
    p += 64;
    for (int i = 0; i < 64; ++i) {
        m.scale[(i % 8) * 8 + i / 8] = int16_t(mem_read_le16(p));
        p += 2;
    }
    m.received = get32(p);
    m.out_size = get32(p);
    // Read in its own statement because the operands of | have no fixed evaluation order, and both
    // reads advance p.
    const uint32_t lo = get32(p);
    const int64_t elapsed = int64_t(uint64_t(lo) | uint64_t(get32(p)) << 32);
    for (uint32_t i = 0; i < m.received; ++i) {
        m.in[i] = mem_read_le16(p);
        p += 2;
    }
    if (m.out_size) std::memcpy(m.out, p, m.out_size);
    // The distance is subtracted from the current cycle count, so that count has to be restored
    // before this call. A distance beyond it would wrap and is taken as no decode, as is exactly
    // 1000 in a version 1 blob.
    const bool none = elapsed < 0 || uint64_t(elapsed) > psx_cycle_count || (version == 1 && elapsed == 1000);
    m.have_decode = !none;
    m.decode_cycle = none ? 0 : psx_cycle_count - uint64_t(elapsed);
    return true;
}
