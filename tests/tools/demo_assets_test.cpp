// The demo disc's assets: the files keep to the layouts in guest/demo/assets.h, the SPU ADPCM
// encoder's output decodes back to its input, and the title picture survives the MDEC.
#include "tools/demo_assets_gen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "guest/demo/assets.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu_voice.h"

namespace {

// Copies a T out of the file bytes, so the offset needs no alignment. A file too short for it
// gives an all-zero T instead of a read past the end.
template <typename T>
T read_struct(const std::vector<uint8_t>& file, size_t at = 0) {
    T v{};
    if (file.size() >= at + sizeof(T)) std::memcpy(&v, file.data() + at, sizeof(T));
    return v;
}

// Little-endian halfword: bytes 82 5A read as 0x5A82. There is no range check, so callers make
// sure that at + 1 lies inside the file.
uint16_t hw_at(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }

// ---- an SPU ADPCM decoder written from the hardware description ----
// Each sample: the signed nibble shifted left by 12 - shift, plus the prediction from the
// two previous output samples with the filter's two coefficients (in 64ths), saturated.
struct RefDecoder {
    // The two previous outputs carry over from block to block, so blocks must be decoded in order
    // with one decoder for each stream.
    int32_t old = 0, older = 0;
    void block(const uint8_t b[16], int16_t out[28]) {
        static const int32_t pos[5] = {0, 60, 115, 98, 122};
        static const int32_t neg[5] = {0, 0, -52, -55, -60};
        // A first byte of 0x14 gives shift 8 and filter 1. A nibble of 0xF is then -1 and adds
        // -256 to the prediction.
        const int shift = 12 - (b[0] & 0x0F);
        const int filter = (b[0] >> 4) & 0x07;
        // A filter above 4 would index past the tables, and a negative shift has no defined
        // result. A failed ASSERT leaves only this function, so out stays unwritten for the block
        // while the caller goes on.
        ASSERT_LE(filter, 4);
        ASSERT_GE(shift, 0);
        for (int j = 0; j < 28; ++j) {
            // Bytes 0 and 1 are the header. The low nibble comes first, so samples 0 and 1 are the
            // low and high halves of b[2], and sample 27 is the high half of b[15].
            int32_t t = (b[2 + j / 2] >> ((j & 1) * 4)) & 0x0F;
            if (t & 8) t -= 16;
            // Multiplying avoids shifting a negative value left, and adding 32 before the shift by
            // 6 rounds the prediction to the nearest whole number.
            int32_t s = t * (1 << shift) + ((old * pos[filter] + older * neg[filter] + 32) >> 6);
            s = s < -0x8000 ? -0x8000 : s > 0x7FFF ? 0x7FFF : s;
            out[j] = int16_t(s);
            // The history takes the saturated value, not the raw sum, so a clipped sample affects
            // later predictions as it was output.
            older = old;
            old = s;
        }
    }
};

// Decodes from zero history straight through, 28 samples for every 16 bytes. Loop flags are
// ignored, and an incomplete block at the end is dropped.
std::vector<int16_t> ref_decode(const std::vector<uint8_t>& adpcm) {
    RefDecoder d;
    std::vector<int16_t> out(adpcm.size() / 16 * 28);
    for (size_t b = 0; b < adpcm.size() / 16; ++b) d.block(adpcm.data() + b * 16, out.data() + b * 28);
    return out;
}

// Ratio of signal energy to error energy in decibels: an error with 1/10000 of the signal's energy
// gives 40. An exact match returns 200, which avoids a division by zero. got must be at least as
// long as want.
double snr_db(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
    double sig = 0, noise = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        sig += double(want[i]) * want[i];
        const double d = double(got[i]) - want[i];
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10 * std::log10(sig / noise);
}

std::vector<int16_t> test_signal(int kind, size_t n) {
    // The fixed seed makes the noise the same on each run, so the limits in the tests do not
    // depend on luck.
    std::mt19937 rng(11);
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i);
        double v = 0;
        switch (kind) {
            case 0: v = 0.8 * std::sin(t * 2 * M_PI / 100.0); break;                   // low sine
            case 1: v = 0.5 * std::sin(t * 2 * M_PI / 7.3) + 0.3 * std::sin(t * 0.05); break;   // high + low
            // The level flips every 50 samples while a block has 28, so edges fall inside blocks:
            // the one at sample 50 is sample 22 of the second block. One shift and filter must
            // then serve both sides of the jump.
            case 2: v = (int(t / 50) % 2 ? 0.9 : -0.9); break;                          // full square
            case 3: v = (int(rng() % 20001) - 10000) / 32768.0; break;                 // noise
            case 4: v = 0.999 * std::sin(t * 2 * M_PI / 40.0); break;                   // near full scale
        }
        s[i] = int16_t(std::lround(v * 32767));
    }
    return s;
}

}  // namespace

// ---- SPU ADPCM ----

TEST(DemoAdpcm, DecodesBackCloseToTheInput) {
    struct Case { int kind; double min_snr; const char* what; };
    const Case cases[] = {
        {0, 40, "low sine"}, {1, 20, "high and low sines"}, {2, 15, "square with hard edges"},
        {3, 12, "noise"},    {4, 30, "sine near full scale"},
    };
    for (const Case& c : cases) {
        // The length is a whole number of blocks, so the encoder has nothing to pad and the
        // expected size is exactly 200 blocks of 16 bytes.
        const std::vector<int16_t> pcm = test_signal(c.kind, 28 * 200);
        const std::vector<uint8_t> adpcm = adpcm_encode_wave(pcm, false, 0);
        ASSERT_EQ(adpcm.size(), 200u * 16) << c.what;
        const std::vector<int16_t> back = ref_decode(adpcm);
        EXPECT_GT(snr_db(pcm, back), c.min_snr) << c.what;
    }
    // Silence stays silence exactly.
    const std::vector<int16_t> quiet(28 * 4, 0);
    for (int16_t s : ref_decode(adpcm_encode_wave(quiet, false, 0))) ASSERT_EQ(s, 0);
}

TEST(DemoAdpcm, EncoderPredictsWhatTheSpuDecodes) {
    // The encoder's own reconstruction (which steers its choices) must be what the console's
    // decoder produces, sample for sample, or the error piles up through the prediction.
    for (int kind = 0; kind < 5; ++kind) {
        const std::vector<int16_t> pcm = test_signal(kind, 28 * 60);
        // Three histories start at zero and run separately: es1 and es2 for the encoder, ds1 and
        // ds2 for the SPU decoder, and the one inside ref. Sharing any of them would hide a drift.
        int16_t es1 = 0, es2 = 0, ds1 = 0, ds2 = 0;
        RefDecoder ref;
        for (size_t b = 0; b < 60; ++b) {
            uint8_t blk[16];
            int16_t predicted[28], spu[28], mine[28];
            adpcm_encode_block(pcm.data() + b * 28, 0, false, blk, predicted, es1, es2);
            spu_adpcm_decode(blk, spu, ds1, ds2);
            ref.block(blk, mine);
            for (int i = 0; i < 28; ++i) {
                // Stopping at the first difference points to the block where the paths part; later
                // samples would differ just because the history does.
                ASSERT_EQ(predicted[i], spu[i]) << "signal " << kind << " block " << b << " sample " << i;
                ASSERT_EQ(predicted[i], mine[i]) << "signal " << kind << " block " << b << " sample " << i;
            }
            ASSERT_EQ(es1, ds1);
            ASSERT_EQ(es2, ds2);
        }
    }
}

TEST(DemoAdpcm, LoopFlagsAndLoopStartIndependentOfHistory) {
    const std::vector<int16_t> pcm = test_signal(1, 28 * 6);
    struct Case { bool looping; size_t loop_block; };
    // Covers a loop over the whole wave, a loop after a three-block lead-in, and a wave played
    // once, where loop_block has no effect on the expected flags.
    for (const Case& c : {Case{true, 0}, Case{true, 3}, Case{false, 0}}) {
        const std::vector<uint8_t> a = adpcm_encode_wave(pcm, c.looping, c.loop_block);
        ASSERT_EQ(a.size(), 6u * 16);
        for (size_t b = 0; b < 6; ++b) {
            // For the loop at block 3 the expected flags are 0 for blocks 0 to 2, loop start for
            // block 3, 0 for block 4 and 3 for block 5. A wave played once has loop start on block
            // 0 and 1 on block 5.
            uint8_t want = 0;
            if (c.looping && b == c.loop_block) want |= DEMO_SPU_FLAG_LOOP_START;
            if (!c.looping && b == 0) want |= DEMO_SPU_FLAG_LOOP_START;
            if (b == 5) want |= c.looping ? 3 : 1;
            EXPECT_EQ(a[b * 16 + 1], want) << "looping " << c.looping << " block " << b;
        }
        if (c.looping) {
            // After the jump back the history is the end of the loop; the loop block must not use it.
            EXPECT_EQ(a[c.loop_block * 16] >> 4, 0) << "loop block " << c.loop_block << " uses a filter";
        }
    }
}

TEST(DemoMelody, FileKeepsToItsLayout) {
    const std::vector<uint8_t> f = demo_melody_file();
    const DemoSpuHeader h = read_struct<DemoSpuHeader>(f);
    ASSERT_EQ(h.magic, DEMO_SPU_MAGIC);
    EXPECT_EQ(h.version, DEMO_ASSET_VERSION);
    ASSERT_GE(h.wave_count, 1u);
    // The loops below index h.waves with this count, so a larger one has to stop the test here.
    ASSERT_LE(h.wave_count, DEMO_SPU_MAX_WAVES);
    // The SPU takes sample addresses in units of 8 bytes, so any other start could not be written
    // to its registers.
    EXPECT_EQ(h.spu_addr % 8, 0u);
    EXPECT_GE(h.spu_addr, 0x1000u) << "the capture buffers occupy the first 4 KB of sound RAM";
    EXPECT_LE(h.spu_addr + h.adpcm_bytes, 512u * 1024);
    EXPECT_EQ(h.adpcm_offset % 16, 0u);
    EXPECT_EQ(h.notes_offset % 16, 0u);
    EXPECT_EQ(h.adpcm_bytes % 64, 0u);
    // The copy of the sample data below relies on this, so it is an ASSERT; the next one also
    // requires the notes to be the last thing in the file.
    ASSERT_LE(size_t(h.adpcm_offset) + h.adpcm_bytes, f.size());
    ASSERT_EQ(size_t(h.notes_offset) + h.note_count * sizeof(DemoSpuNote), f.size());
    ASSERT_GT(h.note_count, 4u);
    const std::vector<uint8_t> adpcm(f.begin() + h.adpcm_offset, f.begin() + h.adpcm_offset + h.adpcm_bytes);
    for (int w = 0; w < h.wave_count; ++w) {
        const DemoSpuWave& wv = h.waves[w];
        // Wave offsets count from the start of the sample data, not of the file. These checks stop
        // the test on failure because the block reads below index adpcm with them unchecked.
        ASSERT_EQ(wv.offset % 16, 0u) << "wave " << w;
        ASSERT_EQ(wv.bytes % 16, 0u) << "wave " << w;
        ASSERT_GT(wv.bytes, 0u) << "wave " << w;
        ASSERT_LE(size_t(wv.offset) + wv.bytes, adpcm.size()) << "wave " << w;
        ASSERT_GE(wv.loop_offset, wv.offset) << "wave " << w;
        ASSERT_LT(wv.loop_offset, wv.offset + wv.bytes) << "wave " << w;
        // The flags in the blocks agree with the header: one end block, the last one.
        const uint8_t last = adpcm[wv.offset + wv.bytes - 16 + 1];
        // The mask drops the loop start bit, which may share this block when the wave or its loop
        // is one block long. Of the rest, 1 ends the wave and 3 ends it and jumps back.
        EXPECT_EQ(last & 3, wv.looping ? 3 : 1) << "wave " << w;
        EXPECT_TRUE(adpcm[wv.loop_offset + 1] & DEMO_SPU_FLAG_LOOP_START) << "wave " << w;
        // The bound leaves out the last block, which must carry the end flag. An end flag any
        // earlier would cut the wave short when played.
        for (uint32_t b = wv.offset; b + 16 < wv.offset + wv.bytes; b += 16)
            ASSERT_EQ(adpcm[b + 1] & DEMO_SPU_FLAG_LOOP_END, 0) << "wave " << w << " ends early at " << b;
        // The encoded wave is the PCM it was made from.
        const std::vector<int16_t> pcm = demo_wave_pcm(w);
        std::vector<int16_t> back = ref_decode(std::vector<uint8_t>(adpcm.begin() + wv.offset,
                                                                    adpcm.begin() + wv.offset + wv.bytes));
        // Decoding yields whole blocks, so the padding is cut before comparing: 100 samples take 4
        // blocks, or 112 samples, and the last 12 go.
        back.resize(pcm.size());
        EXPECT_GT(snr_db(pcm, back), 25.0) << "wave " << w;
        // base_pitch plays the wave at the rate it was made at, where it sounds base_note.
        EXPECT_NEAR(wv.base_pitch, wv.sample_rate * 4096.0 / 44100.0, 0.5) << "wave " << w;
        EXPECT_LE(wv.base_pitch, 0x3FFFu);
        // Note 69 is 440 Hz and twelve notes make an octave, so note 57 gives 220 Hz.
        const double hz = 440.0 * std::pow(2.0, (wv.base_note - 69) / 12.0);
        auto power = [&](double f) {   // Goertzel over the first 2048 decoded samples (looped)
            const double k = 2 * std::cos(2 * M_PI * f / wv.sample_rate);
            double s1 = 0, s2 = 0;
            // Turns a byte offset into a sample index: a loop that starts 64 bytes in starts at
            // block 4, sample 112.
            const size_t loop_from = (wv.loop_offset - wv.offset) / 16 * 28;
            for (size_t i = 0, j = 0; i < 2048; ++i, ++j) {
                // A wave shorter than 2048 samples goes on from its loop start, so each wave is
                // measured over the same length whatever its size.
                if (j == back.size()) j = loop_from;
                const double s = back[j] / 32768.0 + k * s1 - s2;
                s2 = s1;
                s1 = s;
            }
            return s1 * s1 + s2 * s2 - k * s1 * s2;
        };
        // The tone must beat the combined power at three quarters and five quarters of its
        // frequency, 330 and 550 Hz for a 440 Hz wave. Being a ratio, the test does not depend on
        // how loud the wave is.
        EXPECT_GT(power(hz), 20 * (power(hz * 0.75) + power(hz * 1.25))) << "wave " << w << " is not its base note";
    }
    for (uint16_t i = 0; i < h.note_count; ++i) {
        const DemoSpuNote n = read_struct<DemoSpuNote>(f, h.notes_offset + i * sizeof(DemoSpuNote));
        EXPECT_LT(n.wave, h.wave_count) << "note " << i;
        EXPECT_LE(n.pitch, 0x3FFFu) << "note " << i;
        EXPECT_GT(n.frames, 0u) << "note " << i;
        // gate may equal frames but not exceed it, so it stays within its own note.
        EXPECT_LE(n.gate, n.frames) << "note " << i;
        EXPECT_LE(n.volume, 127u) << "note " << i;
    }
}

// ---- textures ----

TEST(DemoTextures, FilesKeepToTheirLayoutAndTheVramPlan) {
    // clut is the number of palette entries, with 0 for a texture that has none. A depth of 15
    // still takes 16 bits per texel, which is why the sums below replace 15 by 16.
    struct Case { const char* name; std::vector<uint8_t> (*make)(); uint16_t depth, width, height, clut; };
    const Case cases[] = {
        {"TEX4", demo_tex4_file, 4, 64, 64, 16},
        {"TEX8", demo_tex8_file, 8, 64, 64, 256},
        {"TEX15", demo_tex15_file, 15, 64, 64, 0},
        {"FONT", demo_font_file, 4, 128, 32, 16},
    };
    struct Rect { int x, y, w, h; const char* what; };
    // Collects each area of VRAM in use, starting with the two display buffers. Every file adds
    // its pixels and, if it has one, its palette; the loop at the end compares them all.
    std::vector<Rect> rects = {{0, 0, 320, 240, "display buffer 0"}, {0, 240, 320, 240, "display buffer 1"}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> f = c.make();
        const DemoTexHeader h = read_struct<DemoTexHeader>(f);
        ASSERT_EQ(h.magic, DEMO_TEX_MAGIC) << c.name;
        EXPECT_EQ(h.version, DEMO_ASSET_VERSION) << c.name;
        EXPECT_EQ(h.depth, c.depth) << c.name;
        EXPECT_EQ(h.width, c.width) << c.name;
        EXPECT_EQ(h.height, c.height) << c.name;
        // VRAM widths count 16-bit pixels, so 64 texels take 16 at 4 bits, 32 at 8 bits and 64 at
        // 15 bits.
        EXPECT_EQ(h.vram_w, c.width * (c.depth == 15 ? 16 : c.depth) / 16) << c.name;
        EXPECT_EQ(h.vram_h, c.height) << c.name;
        EXPECT_EQ(h.tpage_depth, c.depth == 4 ? 0 : c.depth == 8 ? 1 : 2) << c.name;
        EXPECT_EQ(h.clut_count, c.clut) << c.name;
        EXPECT_EQ(h.pixel_offset % 16, 0u) << c.name;
        EXPECT_EQ(h.pixel_bytes, uint32_t(h.vram_w) * h.vram_h * 2) << c.name;
        EXPECT_EQ(h.clut_bytes, uint32_t(h.clut_count) * 2) << c.name;
        ASSERT_LE(size_t(h.pixel_offset) + h.pixel_bytes, f.size()) << c.name;
        if (c.clut) {
            EXPECT_EQ(h.clut_offset % 16, 0u) << c.name;
            EXPECT_EQ(size_t(h.clut_offset) + h.clut_bytes, f.size()) << c.name;
            // The GPU is given a palette's x in steps of 16 pixels, so no other position can be
            // addressed.
            EXPECT_EQ(h.clut_x % 16, 0) << c.name;
            rects.push_back({h.clut_x, h.clut_y, h.clut_count, 1, c.name});
            EXPECT_GE(h.clut_y, 480) << c.name;
        } else {
            EXPECT_EQ(h.clut_offset, 0u) << c.name;
            EXPECT_EQ(size_t(h.pixel_offset) + h.pixel_bytes, f.size()) << c.name;
        }
        // The whole texture lies in one texture page, at the (u0, v0) the header gives.
        EXPECT_EQ(h.vram_x / 64, (h.vram_x + h.vram_w - 1) / 64) << c.name;
        EXPECT_EQ(h.vram_y / 256, (h.vram_y + h.vram_h - 1) / 256) << c.name;
        // The offset inside the page is turned from VRAM pixels into texels: a 4-bit texture at x
        // 656 is 16 pixels into its page, so u0 is 64.
        EXPECT_EQ(h.u0, (h.vram_x % 64) * (16 / (c.depth == 15 ? 16 : c.depth))) << c.name;
        // Texture coordinates are 8 bits wide, so a texture that passed 256 could not be reached
        // from its page.
        EXPECT_LE(h.u0 + h.width, 256) << c.name;
        rects.push_back({h.vram_x, h.vram_y, h.vram_w, h.vram_h, c.name});
        // Only the font's background may be transparent (0x0000).
        if (std::string(c.name) != "FONT") {
            // For a paletted texture the colours to check are the palette entries; a 15-bit one
            // has its colours in the pixels themselves.
            const size_t at = c.clut ? h.clut_offset : h.pixel_offset;
            const size_t n = c.clut ? h.clut_count : size_t(h.vram_w) * h.vram_h;
            for (size_t i = 0; i < n; ++i) ASSERT_NE(hw_at(f, at + i * 2), 0) << c.name << " colour " << i;
        }
    }
    for (size_t i = 0; i < rects.size(); ++i) {
        const Rect& a = rects[i];
        EXPECT_LE(a.x + a.w, 1024) << a.what;
        EXPECT_LE(a.y + a.h, 512) << a.what;
        for (size_t j = i + 1; j < rects.size(); ++j) {
            const Rect& b = rects[j];
            const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
            EXPECT_FALSE(overlap) << a.what << " overlaps " << b.what;
        }
    }
}

TEST(DemoTextures, FontCellsHoldTheGlyphsWhereTheHeaderSays) {
    const std::vector<uint8_t> f = demo_font_file();
    const DemoTexHeader h = read_struct<DemoTexHeader>(f);
    ASSERT_EQ(h.first_char, 0x20);
    // The font must reach at least 0x5F, which takes in the digits and the capitals compared at
    // the end.
    ASSERT_GE(h.first_char + h.char_count, 0x60);
    ASSERT_EQ(h.cell_w, 8);
    ASSERT_EQ(h.cell_h, 8);
    ASSERT_GT(h.cells_per_row, 0);
    EXPECT_EQ(hw_at(f, h.clut_offset), 0x0000) << "background transparent";
    EXPECT_EQ(hw_at(f, h.clut_offset + 2), 0x7FFF) << "glyphs white";
    // A texel as the GPU reads a 4-bit texture: halfword u / 4 of the row, nibble u % 4.
    auto texel = [&](int u, int v) {
        // Rows are h.vram_w halfwords apart. Texel 5 of a row is in halfword 1, shifted down by 4.
        return (hw_at(f, h.pixel_offset + (size_t(v) * h.vram_w + u / 4) * 2) >> ((u % 4) * 4)) & 0xF;
    };
    int lit_total = 0;
    for (int c = h.first_char; c < h.first_char + h.char_count; ++c) {
        const uint8_t* g = demo_font_glyph(char(c));
        const int i = c - h.first_char;
        // Cells run left to right, then down. With 16 cells in a row, 'A' has index 33 and sits in
        // column 1 of row 2, at texel (8, 16).
        const int cu = (i % h.cells_per_row) * h.cell_w, cv = (i / h.cells_per_row) * h.cell_h;
        int lit = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // A glyph byte has its leftmost pixel in the top bit, while the texture has it in
                // the lowest nibble. The bit also equals the palette index: 0 for background, 1
                // for white.
                const int want = (g[y] >> (7 - x)) & 1;
                ASSERT_EQ(texel(cu + x, cv + y), want) << "char 0x" << std::hex << c << " at " << x << "," << y;
                lit += want;
            }
        // Only the space may be blank, so a glyph left empty shows up by its code.
        if (c != ' ') {
            EXPECT_GT(lit, 0) << "char 0x" << std::hex << c << " is blank";
        }
        lit_total += lit;
    }
    EXPECT_GT(lit_total, 64 * 8);
    // Letters differ from one another (no copy-paste glyphs).
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = char(a + 1); b <= 'Z'; ++b)
            EXPECT_NE(std::memcmp(demo_font_glyph(a), demo_font_glyph(b), 8), 0) << a << " and " << b;
}

// ---- CD-DA ----

TEST(DemoCdda, WholeSectorsOfTheChord) {
    const std::vector<uint8_t> pcm = demo_cdda_pcm();
    // A CD audio sector holds 2352 bytes, which is 588 stereo frames of 4 bytes; a partial sector
    // could not be put on the disc as it is.
    ASSERT_EQ(pcm.size() % 2352, 0u);
    ASSERT_GE(pcm.size(), 2u * 44100 * 4) << "at least two seconds";
    // Goertzel power at a frequency over the first second, per channel.
    auto power = [&](int ch, double hz) {
        const double k = 2 * std::cos(2 * M_PI * hz / 44100);
        double s1 = 0, s2 = 0;
        // Exactly one second is measured, so each frequency tested here completes whole cycles and
        // the tones hardly leak into one another's result.
        for (int i = 0; i < 44100; ++i) {
            // Left and right samples alternate, so ch picks the first or second halfword of each
            // 4-byte frame.
            const int16_t v = int16_t(hw_at(pcm, size_t(i) * 4 + ch * 2));
            const double s = v / 32768.0 + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    for (int ch = 0; ch < 2; ++ch) {
        // 440 and 250 Hz stand for what should not be there, so both tones of the chord must rise
        // a hundredfold above them in each channel.
        const double noise = power(ch, 440.0) + power(ch, 250.0);
        for (double hz : {220.0, 330.0}) EXPECT_GT(power(ch, hz), 100 * noise) << "channel " << ch << " " << hz << " Hz";
    }
    // No click at either end: it fades in from and out to silence.
    EXPECT_EQ(hw_at(pcm, 0), 0);
    int peak = 0;
    // Widening to int before abs lets -32768 count as 32768, which then fails the clipping limit
    // below.
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) peak = std::max(peak, std::abs(int(int16_t(hw_at(pcm, i)))));
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32767) << "clipped";
}

// ---- MDEC title ----

namespace {

// Runs the file through the console's MDEC as the game's DMA would: the tables, then the
// decode command and the stream in 32-word blocks on channel 0, the output read on channel 1.
// Returns the picture as 15-bit pixels, width x height, placed column by column.
std::vector<uint16_t> decode_title(const std::vector<uint8_t>& f, const DemoMdcHeader& h) {
    // Starting from reset keeps one picture's leftovers out of the next, as the flat colour test
    // decodes eight in a row.
    scheduler_reset();
    mdec_reset();
    mdec_reg_write(0x1F801824, 0x60000000);   // both DMA requests on
    auto words_at = [&](uint32_t off, uint32_t n) {
        std::vector<uint32_t> w(n);
        std::memcpy(w.data(), f.data() + off, n * 4);
        return w;
    };
    std::vector<uint32_t> q = words_at(h.quant_offset, 32), s = words_at(h.scale_offset, 32);
    // Bit 0 asks for the luma and the colour table together, 64 bytes each, which makes the 32
    // words sent next. The tables must be in place before the decode command, which works with
    // them.
    mdec_command_write(0x40000001);
    EXPECT_EQ(mdec_dma_write_block(q.data(), 32), 32u);
    mdec_command_write(0x60000000);
    EXPECT_EQ(mdec_dma_write_block(s.data(), 32), 32u);
    const std::vector<uint32_t> in = words_at(h.stream_offset, h.stream_words);
    std::vector<uint32_t> out;
    mdec_command_write(h.decode_command);
    size_t sent = 0;
    // Input goes first for as long as the device takes it, and output is drained when it does not.
    // The loop ends when neither side is ready; the guard turns a device that stays ready into
    // failed size checks instead of a hang.
    for (int guard = 0; guard < 1000000; ++guard) {
        if (sent < in.size() && mdec_dma_in_ready()) {
            // sent grows by what the device reports as taken, so a block taken in part is
            // continued from the right word. The last block may be shorter than 32.
            sent += mdec_dma_write_block(in.data() + sent, uint32_t(std::min<size_t>(32, in.size() - sent)));
        } else if (mdec_dma_out_ready()) {
            uint32_t buf[32];
            const uint32_t n = mdec_dma_read_block(buf, 32);
            out.insert(out.end(), buf, buf + n);
        } else {
            break;
        }
    }
    // EXPECT is used because an ASSERT cannot return from a function that has a result.
    EXPECT_EQ(sent, in.size());
    std::vector<uint16_t> pic(size_t(h.width) * h.height, 0);
    const size_t mb_words = 16 * 16 / 2;
    EXPECT_EQ(out.size(), size_t(h.macroblocks) * mb_words);
    // Only macroblocks that arrived whole are placed, so short output leaves black pixels rather
    // than reading past its end.
    for (size_t mb = 0; mb < h.macroblocks && (mb + 1) * mb_words <= out.size(); ++mb) {
        // Macroblocks come down each column first: with 15 rows, number 16 is column 1, row 1.
        const int mx = int(mb / h.mb_rows), my = int(mb % h.mb_rows);
        for (int i = 0; i < 256; ++i) {
            const uint32_t w = out[mb * mb_words + i / 2];
            // Each word holds two pixels, the left one in the low half.
            pic[size_t(my * 16 + i / 16) * h.width + mx * 16 + i % 16] = uint16_t(w >> ((i % 2) * 16));
        }
    }
    return pic;
}

// Mean absolute error per channel, in 8-bit units, of a 15-bit picture against RGB.
void picture_error(const std::vector<uint16_t>& pic, const std::vector<uint8_t>& rgb, double err[3]) {
    double sum[3] = {};
    for (size_t i = 0; i < pic.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            // Red is in the lowest five bits, then green, then blue, matching the byte order of
            // rgb. A value of 16 scales to about 131.6 before the comparison.
            const int v5 = (pic[i] >> (5 * c)) & 31;
            sum[c] += std::abs(v5 * 255.0 / 31.0 - rgb[i * 3 + c]);
        }
    for (int c = 0; c < 3; ++c) err[c] = sum[c] / double(pic.size());
}

}  // namespace

TEST(DemoTitle, FileKeepsToItsLayout) {
    const std::vector<uint8_t> f = demo_title_file();
    const DemoMdcHeader h = read_struct<DemoMdcHeader>(f);
    ASSERT_EQ(h.magic, DEMO_MDC_MAGIC);
    EXPECT_EQ(h.version, DEMO_ASSET_VERSION);
    EXPECT_EQ(h.depth, 15);
    EXPECT_EQ(h.width % 16, 0);
    EXPECT_EQ(h.height % 16, 0);
    EXPECT_LE(h.width, 320);
    EXPECT_LE(h.height, 240);
    EXPECT_EQ(h.mb_cols * 16, h.width);
    EXPECT_EQ(h.mb_rows * 16, h.height);
    EXPECT_EQ(h.macroblocks, uint32_t(h.mb_cols) * h.mb_rows);
    // decode_title sends blocks of 32 words, so a stream padded to a multiple of 32 ends on a full
    // block.
    EXPECT_EQ(h.stream_words % 32, 0u);
    EXPECT_EQ(h.decode_command, 0x38000000u | h.stream_words) << "MDEC(1), 15-bit, unsigned, word count";
    // The decode command has 16 bits for the word count; a larger count would spill into its
    // option bits.
    EXPECT_LT(h.stream_words, 0x10000u);
    for (uint32_t off : {h.quant_offset, h.scale_offset, h.stream_offset}) EXPECT_EQ(off % 16, 0u);
    EXPECT_EQ(size_t(h.stream_offset) + h.stream_words * 4, f.size());
    // Both tables are 128 bytes, and the reads below depend on them lying inside the file.
    ASSERT_LE(size_t(h.quant_offset) + 128, f.size());
    ASSERT_LE(size_t(h.scale_offset) + 128, f.size());
    // The usual scale table: the first row sqrt(1/2) in 1.15, then the DCT's cosines.
    EXPECT_EQ(hw_at(f, h.scale_offset), 0x5A82);
    // Byte 16 starts the second row of eight halfwords, where cos(pi/16) in 1.15 is 0x7D8A. Byte
    // 126 is the last entry, a negative cosine of about -0.195.
    EXPECT_EQ(hw_at(f, h.scale_offset + 16), 0x7D8A);
    EXPECT_EQ(hw_at(f, h.scale_offset + 126), 0xE707);
    for (int i = 0; i < 128; ++i) ASSERT_GT(f[h.quant_offset + i], 0) << "quant " << i;
}

TEST(DemoTitle, ConsoleMdecDecodesThePicture) {
    const std::vector<uint8_t> f = demo_title_file();
    const DemoMdcHeader h = read_struct<DemoMdcHeader>(f);
    ASSERT_EQ(h.magic, DEMO_MDC_MAGIC);
    const std::vector<uint16_t> pic = decode_title(f, h);
    const std::vector<uint8_t> rgb = demo_title_rgb();
    // picture_error indexes rgb by the pixels of pic, so the sizes must agree before it runs.
    ASSERT_EQ(pic.size() * 3, rgb.size());
    double err[3];
    picture_error(pic, rgb, err);
    // One step of a 5-bit channel is about 8.2 in 8-bit units, so the mean error must stay below a
    // single step.
    for (int c = 0; c < 3; ++c) EXPECT_LT(err[c], 8.0) << "channel " << c;
    // The picture is written only when the variable is set, and also after a failed colour check,
    // since EXPECT does not stop the test.
    if (const char* dump = std::getenv("DEMO_TITLE_DUMP")) {   // a look at it: a binary PPM
        std::ofstream o(dump, std::ios::binary);
        o << "P6\n" << h.width << " " << h.height << "\n255\n";
        for (uint16_t p : pic)
            for (int c = 0; c < 3; ++c) o.put(char(((p >> (5 * c)) & 31) * 255 / 31));
    }
}

TEST(DemoTitle, FlatColoursComeBackAsThemselves) {
    // One 16x32 picture per colour: a sign or channel mix-up in the colour conversion, or
    // macroblocks out of place, shows here as a wrong colour.
    struct Case { int r, g, b; const char* what; };
    const Case cases[] = {{255, 0, 0, "red"},      {0, 255, 0, "green"},  {0, 0, 255, "blue"},
                          {255, 255, 255, "white"}, {0, 0, 0, "black"},    {128, 128, 128, "grey"},
                          {255, 200, 40, "amber"},  {30, 60, 160, "navy"}};
    for (const Case& c : cases) {
        std::vector<uint8_t> rgb(16 * 32 * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = uint8_t(c.r);
            rgb[i + 1] = uint8_t(c.g);
            rgb[i + 2] = uint8_t(c.b);
        }
        std::vector<uint16_t> stream = mdec_encode(rgb.data(), 16, 32, 2);
        // Rounds up to 64 halfwords, which are 32 words: 100 halfwords become 128. The filler is
        // the end-of-block code, which the MDEC skips as padding between blocks.
        stream.resize((stream.size() + 63) / 64 * 64, 0xFE00);
        // A file as demo_title_file lays it out, around this stream.
        DemoMdcHeader h{};
        h.magic = DEMO_MDC_MAGIC;
        h.width = 16;
        h.height = 32;
        h.mb_cols = 1;
        h.mb_rows = 2;
        h.macroblocks = 2;
        // The header must fit in the first 48 bytes, since the tables are copied in after it. Each
        // table takes 128 bytes, which gives 176 and then 304.
        h.quant_offset = 48;
        h.scale_offset = 176;
        h.stream_offset = 304;
        h.stream_words = uint32_t(stream.size() / 2);
        h.decode_command = 0x38000000u | h.stream_words;
        std::vector<uint8_t> f(h.stream_offset + stream.size() * 2);
        std::memcpy(f.data(), &h, sizeof h);
        mdec_quant_tables(f.data() + h.quant_offset);
        int16_t scale[64];
        mdec_scale_table(scale);
        std::memcpy(f.data() + h.scale_offset, scale, sizeof scale);
        std::memcpy(f.data() + h.stream_offset, stream.data(), stream.size() * 2);
        const std::vector<uint16_t> pic = decode_title(f, h);
        ASSERT_EQ(pic.size(), 16u * 32) << c.what;
        for (size_t i = 0; i < pic.size(); ++i) {
            // Going through 5 bits loses detail even without coding error: 128 comes back as 123
            // from 15 or 131 from 16. The tolerance of 12 covers that and a little more, yet a
            // swapped channel in the red or amber case is far outside it.
            const int got[3] = {(pic[i] & 31) * 255 / 31, ((pic[i] >> 5) & 31) * 255 / 31, ((pic[i] >> 10) & 31) * 255 / 31};
            const int want[3] = {c.r, c.g, c.b};
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(got[ch], want[ch], 12) << c.what << " pixel " << i << " channel " << ch;
        }
    }
}
