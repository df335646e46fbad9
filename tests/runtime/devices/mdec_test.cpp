/*
 * Sends command streams to the MDEC through its ports and checks pixels, status bits, DMA
 * transfers and state blobs, partly against fixed values and partly against a second decoder
 * written here. The fixture resets the scheduler and the device before a test, and its table
 * loader copies what it sends into Model, so that device and model decode with the same tables.
 * Random blocks become halfwords, are packed into words behind a decode command, and the output is
 * read until the status reports none left; model_decode then works through the same halfwords.
 * Tables have to be loaded before a decode whose pixels are compared.
 */
#include "runtime/devices/mdec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"

namespace {

constexpr uint32_t DATA = 0x1F801820;
constexpr uint32_t CTRL = 0x1F801824;

// ---- an independent model of the documented arithmetic ----

struct Model {
    // Both tables are indexed by zig-zag position k, so model_block reads t[k] directly and needs
    // zz_at just to place the coefficient.
    uint8_t qy[64], qc[64];
    int16_t P[8][8];   // scale matrix as the decoder holds it (the loaded value >> 3)
};

// Returns the raster index, row * 8 + column, for k from 0 to 63. For k = 3 the walk goes (0,0),
// (0,1), (1,0), (2,0) and gives 16.
int zz_at(int k) {
    // Walk the diagonals of the JPEG zig-zag order to the k-th coefficient.
    int r = 0, c = 0;
    for (int i = 0; i < k; ++i) {
        if ((r + c) % 2 == 0) {   // moving up-right
            if (c == 7) ++r;
            else if (r == 0) ++c;
            else { --r; ++c; }
        } else {                  // moving down-left
            // The bottom edge is tested before the left edge because the corner (7,0) lies on
            // both. Stepping down there would leave the block, while the scan goes on to (7,1).
            if (r == 7) ++c;
            else if (c == 0) ++r;
            else { ++r; --c; }
        }
    }
    return r * 8 + c;
}

int64_t sat(int64_t v) { return v < -0x4000 ? -0x4000 : v > 0x3FFF ? 0x3FFF : v; }
// Ten-bit two's complement: 0x3FF gives 1023 - 1024 = -1 and 0x200 gives -512.
int64_t sx10(uint32_t v) { return (v & 0x200) ? int64_t(v & 0x3FF) - 0x400 : int64_t(v & 0x3FF); }
// Pulls a result 8 towards zero, by the sign of the coefficient. Zero needs its own case, or an
// absent coefficient would turn into -8.
int64_t rnd(int64_t a) { return a == 0 ? 0 : a < 0 ? 8 : -8; }

// A zero table entry bypasses the table and scales by 32 instead. With d = 511 and t0 = 2 the
// result is 511 * 32 - 8 = 16344, just inside the limits.
int64_t dc_value(int64_t d, int64_t t0) { return sat(t0 != 0 ? d * t0 * 16 + rnd(d) : d * 32); }
int64_t ac_value(int64_t a, int64_t m) {
    if (m == 0) return sat(a * 32);
    const int64_t p = a * m;
    // Rounds the product down to a multiple of 8, below zero as well, where the C++ remainder is
    // negative and has to be shifted into 0..7 first. For a = -3 and m = 5 the product -15 becomes
    // -16, and the result is -32 + 8 = -24.
    const int64_t cleared = p - (((p % 8) + 8) % 8);
    return sat(cleared * 2 + rnd(a));
}

// Decodes one block from *pos and moves *pos behind the last halfword used, so repeated calls walk
// through the stream. Input that ends early is no error: the coefficients read so far are
// transformed and the others stay zero.
void model_block(const Model& md, const uint8_t* t, const std::vector<uint16_t>& in, size_t* pos, int out[64]) {
    int64_t C[64] = {};
    size_t p = *pos;
    // When nothing but 0xFE00 is left, this value itself serves as the header, with q = 63 and DC
    // -512. A lone padding halfword at the end of a stream therefore still yields a block.
    uint16_t h = 0xFE00;
    while (p < in.size() && in[p] == 0xFE00) h = in[p++];
    if (p < in.size()) h = in[p++];
    const int64_t q = h >> 10;
    C[0] = dc_value(sx10(h), t[0]);
    int k = 0;
    while (p < in.size()) {
        h = in[p++];
        if (h == 0xFE00) break;
        // The upper six bits count the coefficients skipped, so k moves by one more than the run:
        // from k = 0 a run of 2 lands on 3.
        k += 1 + (h >> 10);
        // A run past the last position ends the block and drops the value, but its halfword has
        // been consumed.
        if (k > 63) break;
        C[zz_at(k)] = ac_value(sx10(h), int64_t(t[k]) * q);
        // A full block needs no end code. The one encode_block appends stays in the stream and is
        // skipped by the next call as leading padding.
        if (k == 63) break;
    }
    *pos = p;
    int16_t T[8][8];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            int64_t s = 0;
            for (int v = 0; v < 8; ++v) s += int64_t(md.P[v][y]) * C[v * 8 + u];
            // The sum is cut to 32 bits before the shift and to 16 bits after it; keeping more
            // bits would give other results once a sum overflows. Adding 0x4000, half of 1 << 15,
            // rounds to nearest.
            T[y][u] = int16_t(int32_t(uint32_t(s + 0x4000)) >> 15);
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int64_t s = 0;
            for (int u = 0; u < 8; ++u) s += int64_t(T[y][u]) * md.P[u][x];
            // Nine bits survive, and they are read as signed before the clamp. A result of 200
            // becomes 127, but 300 reads as 300 - 512 = -212 and ends at -128.
            int v = int((uint32_t(s + 0x4000) >> 15) & 0x1FF);
            if (v & 0x100) v -= 0x200;
            out[y * 8 + x] = v < -128 ? -128 : v > 127 ? 127 : v;
        }
}

// Adds a colour offset in 1/256 units, rounded to nearest, with the same nine-bit wrap before the
// clamp. y = 100 with p = 359 * 50 gives 100 + 70 = 170, clamped to 127; y = 127 with p = 359 *
// 127 gives 305, which wraps to -207 and ends at -128.
int conv(int y, int p) {
    int v = (y + ((p + 128) >> 8)) & 0x1FF;
    if (v & 0x100) v -= 0x200;
    return v < -128 ? -128 : v > 127 ? 127 : v;
}

std::vector<uint8_t> model_decode(const Model& md, const std::vector<uint16_t>& in, int depth, bool is_signed,
                                  bool bit15) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    if (depth >= 2) {
        while (pos < in.size()) {
            int blk[6][64];
            bool complete = true;
            for (int b = 0; b < 6; ++b) {
                // Input that runs out between blocks discards the whole macroblock, including the
                // blocks already decoded. A block that has begun still counts as complete.
                if (pos >= in.size()) { complete = false; break; }
                model_block(md, b < 2 ? md.qc : md.qy, in, &pos, blk[b]);
            }
            if (!complete) break;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    // Blocks 2 to 5 are the four 8x8 quarters, left to right and then down, while
                    // one chroma sample covers 2x2 pixels. Pixel x = 9, y = 3 takes entry 25 of
                    // block 3 and chroma entry 12.
                    const int Y = blk[2 + (y / 8) * 2 + x / 8][(y % 8) * 8 + x % 8];
                    const int cr = blk[0][(y / 2) * 8 + x / 2], cb = blk[1][(y / 2) * 8 + x / 2];
                    // The Cb part of green loses its low five bits before the sum, which rounds it
                    // down: cb = 1 contributes -96, not -88.
                    const int r = conv(Y, 359 * cr), g = conv(Y, ((-88 * cb) & ~31) + (-183 * cr)),
                              b = conv(Y, 454 * cb);
                    if (depth == 2) {
                        for (int c : {r, g, b}) out.push_back(uint8_t(is_signed ? c : c + 128));
                    } else {
                        // Adding 4 rounds to the nearest of 32 steps, and the top needs the cap: c
                        // = 127 gives 259 >> 3 = 32, cut to 31.
                        auto five = [](int c) { const int v = (c + 128 + 4) >> 3; return v > 31 ? 31 : v; };
                        uint32_t hw = five(r) | five(g) << 5 | five(b) << 10;
                        // Flips the top bit of the three five-bit fields, which turns white 0x7FFF
                        // into 0x3DEF. Bit 15 is set afterwards and is not touched by this.
                        if (is_signed) hw ^= 0x4210;
                        if (bit15) hw |= 0x8000;
                        out.push_back(uint8_t(hw));
                        out.push_back(uint8_t(hw >> 8));
                    }
                }
        }
    } else {
        while (pos < in.size()) {
            int blk[64];
            model_block(md, md.qy, in, &pos, blk);
            // Depths 0 and 1 share this path, so depth 0 is also expected to give one byte per
            // sample.
            for (int v : blk) out.push_back(uint8_t(is_signed ? v : v + 128));
        }
    }
    return out;
}

// ---- an encoder for test streams ----

struct Coef { uint32_t run; int32_t value; };
struct Block { uint32_t q; int32_t dc; std::vector<Coef> ac; };

void encode_block(const Block& b, std::vector<uint16_t>& out) {
    out.push_back(uint16_t(b.q << 10 | (uint32_t(b.dc) & 0x3FF)));
    for (const Coef& c : b.ac) out.push_back(uint16_t(c.run << 10 | (uint32_t(c.value) & 0x3FF)));
    out.push_back(0xFE00);
}

// Tracks k the way the decoder counts it and stops before it would pass 63. Values span -512 to
// 511, and runs of at most 5 keep an AC halfword from equalling 0xFE00, whose run field is 63.
Block random_block(std::mt19937& rng) {
    Block b;
    b.q = rng() % 64;
    b.dc = int32_t(rng() % 1024) - 512;
    int k = 0;
    const int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) {
        const uint32_t run = rng() % 6;
        if (k + 1 + int(run) > 63) break;
        k += 1 + int(run);
        b.ac.push_back({run, int32_t(rng() % 1024) - 512});
    }
    return b;
}

// Words for the data port: halfwords little-endian, padded with FE00 to a whole word.
std::vector<uint32_t> to_words(std::vector<uint16_t> hw) {
    if (hw.size() & 1) hw.push_back(0xFE00);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < hw.size(); i += 2) w.push_back(uint32_t(hw[i]) | uint32_t(hw[i + 1]) << 16);
    return w;
}

// The console's usual scale table: DCT basis rows in 1.15 fixed point.
std::vector<int16_t> standard_scale() {
    std::vector<int16_t> s(64);
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            // Row 0 is constant: sqrt(0.5) * 32768 rounds to 23170, which the model holds as 23170
            // >> 3 = 2896.
            const double c = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * M_PI / 16);
            s[u * 8 + x] = int16_t(std::lround(std::fmin(c * 32768, 32767)));
        }
    return s;
}

uint32_t status() { return mdec_reg_read(CTRL); }
uint32_t data() { return mdec_reg_read(DATA); }

struct MdecTest : ::testing::Test {
    Model md{};
    void SetUp() override {
        scheduler_reset();
        mdec_reset();
    }
    void load_tables(const uint8_t* qy, const uint8_t* qc, const std::vector<int16_t>& scale) {
        // Bit 0 announces a second table, so 128 bytes must follow, luminance first. With the bit
        // clear the command takes 64 bytes.
        mdec_reg_write(DATA, 0x40000001);
        for (int i = 0; i < 128; i += 4) {
            const uint8_t* src = i < 64 ? qy + i : qc + i - 64;
            mdec_reg_write(DATA, uint32_t(src[0]) | src[1] << 8 | src[2] << 16 | uint32_t(src[3]) << 24);
        }
        mdec_reg_write(DATA, 0x60000000);
        for (int i = 0; i < 64; i += 2)
            mdec_reg_write(DATA, uint32_t(uint16_t(scale[i])) | uint32_t(uint16_t(scale[i + 1])) << 16);
        std::memcpy(md.qy, qy, 64);
        std::memcpy(md.qc, qc, 64);
        for (int i = 0; i < 64; ++i) md.P[i / 8][i % 8] = int16_t(scale[i] >> 3);
    }
    void standard_tables() {
        uint8_t qy[64], qc[64];
        // Neighbouring entries differ, so a value fetched from the wrong position shows up in the
        // pixels. The largest is 3 + 2 * 63 = 129, which still fits a byte.
        for (int i = 0; i < 64; ++i) {
            qy[i] = uint8_t(2 + i);
            qc[i] = uint8_t(3 + 2 * i);
        }
        load_tables(qy, qc, standard_scale());
    }
    // Sends a decode command and its stream; returns every output byte.
    std::vector<uint8_t> run_decode(const std::vector<uint16_t>& stream, uint32_t flags) {
        const std::vector<uint32_t> words = to_words(stream);
        mdec_reg_write(DATA, 0x20000000u | flags | uint32_t(words.size()));
        for (uint32_t w : words) mdec_reg_write(DATA, w);
        std::vector<uint8_t> out;
        // Bit 31 set means no output is left. Reads deliver whole words, so the result is a
        // multiple of four bytes long.
        while (!(status() & 0x80000000u)) {
            const uint32_t w = data();
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
        }
        return out;
    }
};

TEST(MdecModel, DocumentedDequantisationValues) {
    // -1 * 2 * 16 = -32, and the correction of 8 towards zero gives -24.
    EXPECT_EQ(dc_value(-1, 2), -24);
    EXPECT_EQ(ac_value(511, 100), 16383);       // 51,096 x 2 - 8 = 102,184, saturated
    EXPECT_EQ(ac_value(-3, 0), -96);
    EXPECT_EQ(zz_at(1), 1);
    EXPECT_EQ(zz_at(2), 8);
    EXPECT_EQ(zz_at(3), 16);
    EXPECT_EQ(zz_at(63), 63);
}

TEST_F(MdecTest, PowerOnStatusAndSelfTest) {
    // The self-test ran inside mdec_reset; it leaves a zero scale table and 15-bit output.
    EXPECT_EQ(status(), 0x8604FFFFu);
    MdecDebugSnapshot s{};
    mdec_debug_snapshot(&s);
    EXPECT_EQ(s.depth, 3u);
    EXPECT_EQ(s.is_signed, 0u);
    mdec_debug_snapshot(nullptr);
    EXPECT_EQ(mdec_trace_total(), 0u);
}

TEST_F(MdecTest, DecodesToTheDocumentedResults) {
    standard_tables();
    std::mt19937 rng(7);
    struct Mode { int depth; bool is_signed, bit15; };
    const Mode modes[] = {{2, false, false}, {2, true, false}, {3, false, false}, {3, true, true},
                          {1, false, false}, {1, true, false}, {0, false, false}};
    for (const Mode& mode : modes) {
        for (int round = 0; round < 6; ++round) {
            std::vector<uint16_t> stream;
            // Colour depths need six blocks per macroblock, so the count is 6, 12 or 18; the
            // monochrome ones take 1 to 3.
            const int blocks = (mode.depth >= 2 ? 6 : 1) * (1 + int(rng() % 3));
            for (int b = 0; b < blocks; ++b) encode_block(random_block(rng), stream);
            if (rng() % 2) stream.push_back(0xFE00);   // padding between blocks is skipped
            const uint32_t flags = uint32_t(mode.depth) << 27 | uint32_t(mode.is_signed) << 26 | uint32_t(mode.bit15) << 25;
            // The model must see the padding halfword that to_words adds. In monochrome a leftover
            // 0xFE00 decodes to 64 more bytes, and without it the sizes would differ.
            std::vector<uint16_t> sent = stream;
            if (sent.size() & 1) sent.push_back(0xFE00);
            const std::vector<uint8_t> got = run_decode(stream, flags);
            const std::vector<uint8_t> want = model_decode(md, sent, mode.depth, mode.is_signed, mode.bit15);
            ASSERT_EQ(got.size(), (want.size() + 3) / 4 * 4) << "depth " << mode.depth << " round " << round;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()))
                << "depth " << mode.depth << " signed " << mode.is_signed << " round " << round;
        }
    }
    EXPECT_GT(mdec_decode_count(), 0u);
}

TEST_F(MdecTest, WhiteAndBlackPixels) {
    standard_tables();
    // Cr and Cb 0, Y saturated high (or low) everywhere.
    auto macroblock = [](int32_t ydc) {
        std::vector<uint16_t> s;
        // With q = 1 and the table entry 2, DC 511 dequantises to 16344. The first pass gives
        // (16344 * 2896 + 0x4000) >> 15 = 1444 and the second 128, clamped to 127. DC -512 goes
        // through -16376 and -1447 to -128, so both ends of the range are reached.
        for (int b = 0; b < 6; ++b) encode_block({1, b < 2 ? 0 : ydc, {}}, s);
        return s;
    };
    struct Case { int32_t ydc; uint32_t flags; uint32_t first_word; const char* what; };
    const Case cases[] = {
        {511, 3u << 27 | 1u << 26, 0x3DEF3DEF, "15-bit signed white"},
        {511, 3u << 27, 0x7FFF7FFF, "15-bit unsigned white"},
        {511, 3u << 27 | 1u << 25, 0xFFFFFFFF, "15-bit white with bit 15"},
        {-512, 3u << 27, 0x00000000, "15-bit unsigned black"},
        {511, 2u << 27, 0xFFFFFFFF, "24-bit unsigned white"},
        {511, 2u << 27 | 1u << 26, 0x7F7F7F7F, "24-bit signed white"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> out = run_decode(macroblock(c.ydc), c.flags);
        ASSERT_GE(out.size(), 4u) << c.what;
        EXPECT_EQ(mem_read_le32(out.data()), c.first_word) << c.what;
        // One macroblock has 256 pixels, at three bytes each for depth 2 and two bytes for depth
        // 3.
        EXPECT_EQ(out.size(), (c.flags >> 27) == 2 ? 768u : 512u) << c.what;
    }
}

TEST_F(MdecTest, StatusWhileCollectingAndIdle) {
    mdec_reg_write(CTRL, 0x60000000);   // both DMA requests enabled
    mdec_reg_write(DATA, 0x20000000);   // decode with no parameters: idle at once
    // The low half holds the remaining parameter words minus one, so zero remaining reads as
    // 0xFFFF, and three remaining read as 2 below.
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
    EXPECT_FALSE(status() & (1u << 29));
    EXPECT_TRUE(status() & (1u << 28));

    mdec_reg_write(DATA, 0x30000003);   // 24-bit decode, 3 words
    uint32_t s = status();
    EXPECT_EQ(s & 0xFFFF, 2u);
    EXPECT_TRUE(s & (1u << 29));
    EXPECT_TRUE(s & (1u << 28));
    EXPECT_EQ((s >> 25) & 3, 2u);
    EXPECT_EQ((s >> 16) & 7, 4u);
    mdec_reg_write(DATA, 0xFE000000);
    EXPECT_EQ(status() & 0xFFFF, 1u);
    mdec_reg_write(DATA, 0xFE00FE00);
    mdec_reg_write(DATA, 0xFE00FE00);   // the stream ends before a whole macroblock: no output
    s = status();
    EXPECT_FALSE(s & (1u << 29));
    EXPECT_TRUE(s & 0x80000000u);
    MdecDebugSnapshot snap{};
    mdec_debug_snapshot(&snap);
    EXPECT_EQ(snap.stop_reason, 4u);   // Cr and Cb decoded, ended before the Y1 block
    EXPECT_EQ(snap.macroblocks, 0u);

    // Output pending: data-out request with DMA-out enabled; no data-in request.
    mdec_reg_write(DATA, 0x28000001);
    // Header 0 followed by an end code is one complete monochrome block, enough to leave output
    // waiting.
    mdec_reg_write(DATA, 0xFE000000);
    s = status();
    EXPECT_TRUE(s & (1u << 27));
    EXPECT_FALSE(s & (1u << 28));
    EXPECT_TRUE(s & (1u << 30));
    EXPECT_FALSE(s & 0x80000000u);

    // The control reset aborts everything but keeps the tables.
    mdec_reg_write(CTRL, 0x80000000);
    EXPECT_EQ(status(), 0x8604FFFFu);
}

TEST_F(MdecTest, QuantLoadWithoutColourCopiesLuminance) {
    mdec_reg_write(DATA, 0x40000000);
    // Adding 4 to the four bytes per step makes the table run from 1 to 64 without a carry between
    // bytes.
    for (int i = 0; i < 16; ++i) mdec_reg_write(DATA, 0x04030201u + 0x04040404u * uint32_t(i));
    std::vector<uint8_t> blob(mdec_state_size());
    mdec_state_save(blob.data());
    // The blob keeps the luminance table at offset 68 and the colour table right behind it at 132.
    EXPECT_EQ(std::memcmp(blob.data() + 68, blob.data() + 132, 64), 0);
    EXPECT_EQ(blob[68], 1u);
    EXPECT_EQ(blob[68 + 63], 64u);
}

TEST_F(MdecTest, DataPortReadsPastTheEnd) {
    // Ten bytes of output, placed through a state blob.
    std::vector<uint8_t> blob(mdec_state_size());
    mdec_state_save(blob.data());
    blob.resize(340 + 10);
    // Offset 328 holds the output length and the bytes follow the 340-byte header. Ten is not a
    // multiple of four, which forces a partly filled last word.
    mem_write_le32(blob.data() + 328, 10);
    for (int i = 0; i < 10; ++i) blob[340 + i] = uint8_t(0x10 + i);
    ASSERT_TRUE(mdec_state_load(blob.data(), blob.size()));
    EXPECT_FALSE(status() & 0x80000000u);
    EXPECT_EQ(data(), 0x13121110u);
    EXPECT_EQ(data(), 0x17161514u);
    EXPECT_EQ(data(), 0x00001918u);
    EXPECT_TRUE(status() & 0x80000000u);
    EXPECT_EQ(data(), 0u);
    MdecDebugSnapshot s{};
    mdec_debug_snapshot(&s);
    // The half-filled third read does not count as past the end; the fourth, which found nothing,
    // does.
    EXPECT_EQ(s.data_reads, 4u);
    EXPECT_EQ(s.reads_past_end, 1u);
}

TEST_F(MdecTest, BlockAndWordInputAgree) {
    standard_tables();
    std::mt19937 rng(11);
    std::vector<uint16_t> stream;
    for (int b = 0; b < 12; ++b) encode_block(random_block(rng), stream);
    const std::vector<uint8_t> by_word = run_decode(stream, 3u << 27);

    std::vector<uint32_t> words = to_words(stream);
    // The size is taken before the insertion, so the count covers the parameters without the
    // command word itself.
    words.insert(words.begin(), 0x20000000u | 3u << 27 | uint32_t(words.size()));
    EXPECT_TRUE(mdec_dma_in_ready());
    EXPECT_EQ(mdec_dma_write_block(words.data(), 5), 5u);   // in two runs
    const uint32_t rest = uint32_t(words.size()) - 5;
    EXPECT_EQ(mdec_dma_write_block(words.data() + 5, rest + 7), rest);   // stops at the output
    EXPECT_FALSE(mdec_dma_in_ready());
    EXPECT_TRUE(mdec_dma_out_ready());
    std::vector<uint32_t> out(by_word.size() / 4 + 4);
    // The buffer has room for four extra words, so the return value shows that the transfer ends
    // with the output and not with the buffer.
    EXPECT_EQ(mdec_dma_read_block(out.data(), uint32_t(out.size())), by_word.size() / 4);
    EXPECT_EQ(std::memcmp(out.data(), by_word.data(), by_word.size()), 0);
}

TEST_F(MdecTest, StateBlobRoundTripMidCommand) {
    standard_tables();
    std::mt19937 rng(5);
    std::vector<uint16_t> stream;
    for (int b = 0; b < 12; ++b) encode_block(random_block(rng), stream);
    const std::vector<uint32_t> words = to_words(stream);
    const std::vector<uint8_t> want = run_decode(stream, 2u << 27);

    mdec_reg_write(DATA, 0x20000000u | 2u << 27 | uint32_t(words.size()));
    for (size_t i = 0; i < words.size() / 2; ++i) mdec_reg_write(DATA, words[i]);
    std::vector<uint8_t> blob(mdec_state_size());
    // Two halfwords per word sent, two bytes each, follow the header. The output of the earlier
    // run, already read, adds nothing.
    ASSERT_EQ(blob.size(), 340 + 2 * (words.size() / 2) * 2);
    mdec_state_save(blob.data());
    // The reset leaves a zero scale table, so the second half can match only if the blob brings
    // back the tables along with the collected input.
    mdec_reset();
    ASSERT_TRUE(mdec_state_check(blob.data(), blob.size()));
    ASSERT_TRUE(mdec_state_load(blob.data(), blob.size()));
    std::vector<uint8_t> again(mdec_state_size());
    mdec_state_save(again.data());
    EXPECT_EQ(again, blob);
    for (size_t i = words.size() / 2; i < words.size(); ++i) mdec_reg_write(DATA, words[i]);
    std::vector<uint8_t> got;
    while (!(status() & 0x80000000u)) {
        const uint32_t w = data();
        for (int k = 0; k < 4; ++k) got.push_back(uint8_t(w >> (8 * k)));
    }
    EXPECT_EQ(got, want);
}

TEST_F(MdecTest, StateBlobRefusals) {
    std::vector<uint8_t> good(mdec_state_size());
    mdec_state_save(good.data());
    struct Case { uint32_t offset; uint32_t value; size_t size; const char* what; };
    // The sizes fit the claimed counts where a limit is tested, so that the limit and not a short
    // blob causes the refusal: 0x400001 input halfwords need 0x800002 bytes.
    const Case cases[] = {
        {0, 3, 340, "unknown version"},
        {0, 2, 339, "short header"},
        {324, 0x400001, 340 + 0x800002, "too much input"},
        {328, 0x800001, 340 + 0x800001, "too much output"},
        {48, 4, 340, "read position past the output"},
        {328, 8, 347, "truncated output"},
        {8, 0x500000, 340, "impossible parameter count"},
    };
    std::vector<uint8_t> before(mdec_state_size());
    mdec_state_save(before.data());
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        b.resize(c.size);
        mem_write_le32(b.data() + c.offset, c.value);
        EXPECT_FALSE(mdec_state_check(b.data(), b.size())) << c.what;
        EXPECT_FALSE(mdec_state_load(b.data(), b.size())) << c.what;
    }
    EXPECT_FALSE(mdec_state_load(nullptr, 400));
    std::vector<uint8_t> after(mdec_state_size());
    mdec_state_save(after.data());
    // A refused load must leave the running state as it was, down to the last byte of the blob.
    EXPECT_EQ(before, after);
    // Version 1 is read, and its elapsed value 1000 means "no decode yet".
    std::vector<uint8_t> v1 = good;
    mem_write_le32(v1.data(), 1);
    mem_write_le32(v1.data() + 332, 1000);
    mem_write_le32(v1.data() + 336, 0);
    psx_cycle_count = 5000;
    ASSERT_TRUE(mdec_state_load(v1.data(), v1.size()));
    EXPECT_EQ(mdec_cycles_since_decode(), -1);
    mem_write_le32(v1.data(), 2);
    ASSERT_TRUE(mdec_state_load(v1.data(), v1.size()));
    // The blob stores the cycles passed since the decode, not a point in time, so the answer is
    // 1000 although the counter stands at 5000.
    EXPECT_EQ(mdec_cycles_since_decode(), 1000);
}

TEST_F(MdecTest, MovieDetectionWindow) {
    EXPECT_FALSE(mdec_active_within(30));
    EXPECT_EQ(mdec_cycles_since_decode(), -1);
    psx_cycle_count = 1000000;
    std::vector<uint16_t> s;
    for (int b = 0; b < 6; ++b) encode_block({1, 0, {}}, s);
    run_decode(s, 3u << 27);
    psx_cycle_count += 10329984;
    // The limit is inclusive: this exact distance still counts, and one cycle more does not.
    EXPECT_TRUE(mdec_active_within(30));
    psx_cycle_count += 1;
    EXPECT_FALSE(mdec_active_within(30));
    EXPECT_EQ(mdec_cycles_since_decode(), 10329985);
    // Monochrome decodes do not count as movie frames.
    run_decode(s, 1u << 27);
    // Had the monochrome run moved the mark, the distance would be zero here and the answer true.
    EXPECT_FALSE(mdec_active_within(30));
    psx_cycle_count = 0;   // a mark in the future
    EXPECT_EQ(mdec_cycles_since_decode(), -1);
}

}  // namespace
