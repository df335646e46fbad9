// Dump emission from captured uploads and pages: names that parse back, palette ranges, the
// colour and alpha conversion, the size thresholds, the history and the budgets.
#include <gtest/gtest.h>

#include <array>

#include "render/textures/capture_fixture.h"
#include "render/textures/dump_history.h"
#include "render/textures/texhash.h"

namespace {

uint8_t channel(const DecodedPixels& p, uint32_t x, uint32_t y, int c) { return p.rgba[(size_t(y) * p.width + x) * 4 + c]; }

// A P8 upload at (64, 0), 16 x 16 words (32 x 16 texels), whose texels use indices 3..9.
void p8_upload(CaptureFixture& f) {
    // The low byte is the left texel. At y 0 the word for x 1 has lo 4 and hi 3 + 3 % 7 = 6,
    // giving 0x0604. The % 7 keeps every index within 3 to 9.
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++) {
            const uint16_t lo = uint16_t(3 + (x + y) % 7), hi = uint16_t(3 + (x * 3 + y) % 7);
            f.vram[y * 1024 + 64 + x] = uint16_t(lo | hi << 8);
        }
    for (uint32_t i = 0; i < 256; i++) f.vram[480 * 1024 + i] = uint16_t(i * 97 + 1);
    ASSERT_EQ(f.upload(64, 0, 16, 16), 1);
}

}  // namespace

TEST(DumpEmission, ReducedPaletteRangeNameAndPixels) {
    CaptureFixture f;
    p8_upload(f);
    // In mode 1 a word holds two texels, so u 0 to 31 spans exactly the 16 uploaded words.
    ASSERT_EQ(f.sample(f.region(64, 1, 0, 0, 31, 15)), 1);
    EXPECT_EQ(f.sample(f.region(64, 1, 0, 0, 31, 15)), 0);  // same sub-area and palette: nothing new
    texpack_capture_write(f.pack, 64, 0, 16, 16);             // overwritten: finalised
    const auto names = f.dumps();
    ASSERT_EQ(names.size(), 1u);
    DumpKey key;
    ASSERT_TRUE(dump_key_parse(names[0].c_str(), &key)) << names[0];
    EXPECT_EQ(key.palette_min, 3);
    EXPECT_EQ(key.palette_max, 9);
    EXPECT_EQ(key.palette_hash, texhash_halfwords(&f.vram[480 * 1024], 7));
    EXPECT_EQ(key.texture_hash, texhash_vram_rect(f.vram.data(), f.vram.size(), 64, 0, 16, 16));
    EXPECT_EQ(key.region_width, 32);
    const DecodedPixels px = f.decode(names[0]);
    ASSERT_EQ(px.width, 32u);
    ASSERT_EQ(px.height, 16u);
    for (uint32_t v = 0; v < 16; v++)
        for (uint32_t u = 0; u < 32; u++) {
            // Texel u 3 at v 0 is the high byte of word 1, index 6, so its colour comes from
            // palette entry 6.
            const uint16_t w = f.vram[v * 1024 + 64 + u / 2];
            const uint16_t c = f.vram[480 * 1024 + ((w >> (8 * (u & 1))) & 0xFF)];
            // Five bits are scaled to eight with rounding: 16 becomes (16 * 255 + 15) / 31 = 132,
            // and 31 becomes 255.
            ASSERT_EQ(channel(px, u, v, 0), ((c & 31) * 255 + 15) / 31) << u << "," << v;
            ASSERT_EQ(channel(px, u, v, 2), (((c >> 10) & 31) * 255 + 15) / 31) << u << "," << v;
        }
}

TEST(DumpEmission, ColoursAlphaAndForcedAlpha) {
    struct Case { uint16_t colour; bool semi, force; std::array<uint8_t, 4> rgba; };
    // The mixed colour has red 1, green 16 and blue 31, which scale to 8, 132 and 255. Alpha
    // depends on the draw as well: 0x8000 is 143 when semi-transparent and 255 when not, and
    // forcing makes even 0x0000 opaque.
    const Case cases[] = {
        {0x0000, false, false, {0, 0, 0, 0}},         {0x8000, true, false, {0, 0, 0, 143}},
        {0x8000, false, false, {0, 0, 0, 255}},       {0x7FFF, false, false, {255, 255, 255, 255}},
        {0x0001 | 16 << 5 | 31 << 10, false, false, {8, 132, 255, 255}},
        {0x0000, true, true, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        CaptureFixture f;
        f.pack->options.DumpC16Textures = true;
        f.pack->options.DumpTextureForceAlphaChannel = c.force;
        f.fill(64, 0, 16, 16, c.colour);
        ASSERT_EQ(f.upload(64, 0, 16, 16), 1);
        ASSERT_EQ(f.sample(f.region(64, 2, 0, 0, 15, 15), c.semi), 1);
        // The reset finalises the pending source; without it or an overwrite the record would
        // still be waiting when the files are listed.
        texpack_capture_reset(f.pack);
        const auto names = f.dumps();
        ASSERT_EQ(names.size(), 1u) << std::hex << c.colour;
        // The ST marker appears only if the semi-transparent alpha was kept, so forced alpha
        // removes it from the name.
        EXPECT_EQ(names[0].find("-ST") != std::string::npos || names[0].find("ST") != std::string::npos,
                  c.semi && !c.force)
            << names[0];
        const DecodedPixels px = f.decode(names[0]);
        for (int ch = 0; ch < 4; ch++) EXPECT_EQ(channel(px, 5, 5, ch), c.rgba[ch]) << std::hex << c.colour << " ch " << ch;
    }
}

TEST(DumpEmission, ThresholdsFullPagesAndHistory) {
    struct Case { uint8_t u1, v1; bool pages, full; size_t files; uint16_t width; };
    // The last field is the region width in texels. Mode 0 packs four texels into a word, so the
    // 64-word page is 256 wide.
    const Case cases[] = {
        {3, 3, false, false, 0, 0},      // 4 x 4 texels: below the thresholds
        {15, 15, false, false, 1, 16},   // 16 x 16: dumped
        {15, 15, true, false, 1, 16},    // page source, only the sampled box
        {15, 15, true, true, 1, 256},    // the whole page
    };
    for (const Case& c : cases) {
        CaptureFixture f;
        f.pack->options.DumpTexturePages = c.pages;
        f.pack->options.DumpFullTexturePages = c.full;
        for (uint32_t i = 0; i < 16; i++) f.vram[480 * 1024 + i] = uint16_t(0x7C00 | i);
        // Word 0x3210 holds the indices 0, 1, 2 and 3 from the low nibble up, so the palette
        // entries in use differ.
        f.fill(64, 0, 64, 256, 0x3210);
        ASSERT_EQ(f.upload(64, 0, 64, 256), 1);
        ASSERT_EQ(f.sample(f.region(64, 0, 0, 0, c.u1, c.v1)), 1);
        // The checkpoint returns 1 also in the first case, where the box is too small and no file
        // results.
        ASSERT_EQ(texpack_dump_checkpoint(f.pack, nullptr, 0), 1);
        ASSERT_EQ(texpack_dump_checkpoint(f.pack, nullptr, 0), 1);  // nothing changed: no second file
        texpack_capture_reset(f.pack);                               // finalisation: same name, once
        const auto names = f.dumps();
        ASSERT_EQ(names.size(), c.files) << int(c.u1) << " pages " << c.pages << " full " << c.full;
        if (c.files == 0) continue;
        DumpKey key;
        ASSERT_TRUE(dump_key_parse(names[0].c_str(), &key));
        EXPECT_EQ(key.region_width, c.width);
        EXPECT_EQ(key.is_page, c.pages);
    }
}

TEST(DumpEmission, HistoryForgetsTheOldestName) {
    auto h = dump_history_create();
    // The loop adds 8193 names, one more than the history keeps, so only n0 drops out.
    for (int i = 0; i <= 8192; i++) dump_history_add(*h, "n" + std::to_string(i));
    EXPECT_FALSE(dump_history_has(*h, "n0"));
    EXPECT_TRUE(dump_history_has(*h, "n1"));
}

TEST(DumpEmission, PaletteRecordBudget) {
    CaptureFixture f;
    f.pack->options.DumpC16Textures = true;
    ASSERT_EQ(f.upload(64, 0, 16, 16), 1);
    // The counter is raised by hand. No source here holds a record that could be dumped to make
    // room, so the sample must fail.
    f.pack->pending_palette_records = kPaletteRecordsMax;  // records held elsewhere, none dumpable
    std::string msg;
    EXPECT_EQ(f.sample(f.region(64, 2, 0, 0, 15, 15), 0, &msg), -1);
    EXPECT_EQ(msg, "palette record budget exhausted");
    // The made-up count is taken back before the fixture closes the pack.
    f.pack->pending_palette_records = 0;
}

TEST(DumpEmission, PaletteRecordBudgetDumpsOlderSourcesFirst) {
    CaptureFixture f;
    f.pack->options.DumpC16Textures = true;
    ASSERT_EQ(f.upload(64, 0, 16, 16), 1);
    ASSERT_EQ(f.upload(128, 0, 16, 16), 1);
    ASSERT_EQ(f.sample(f.region(64, 2, 0, 0, 15, 15)), 1);
    f.pack->pending_palette_records = kPaletteRecordsMax;
    // Mode 2 has one texel per word, so page 64 plus u 64 is column 128, the second upload. With
    // the budget full, the record of the first upload must be written out to make room for this
    // one.
    ASSERT_EQ(f.sample(f.region(64, 2, 64, 0, 79, 15)), 1);
    EXPECT_TRUE(f.pack->pending_sources.front()->palette_records.empty());
    EXPECT_EQ(f.dumps().size(), 1u);
}

namespace {
int64_t g_now = 0;
int64_t test_clock() { return g_now; }
}  // namespace

TEST(DumpEmission, CheckpointOncePerSecondOnTheClock) {
    texpack_set_clock_for_test(test_clock);
    CaptureFixture f;
    f.pack->options.DumpC16Textures = true;
    // The due time equals the current time, so the first clock check already finds a checkpoint
    // due.
    f.pack->next_checkpoint_ns = g_now = 5'000'000'000;
    ASSERT_EQ(f.upload(64, 0, 64, 64), 1);
    int dumped = 0;
    // The clock is looked at on every 256th sample. Call 256 runs at 5.0 s and dumps, which moves
    // the due time to 6.0 s; call 512 runs at 5.5 s and must not dump. The lower edge of the box
    // grows from 16 to 31 by call 256 and reaches 47 by call 512.
    for (int i = 0; i < 512; i++) {
        // Each call widens the sampled box by one line, so the record changes every time.
        f.sample(f.region(64, 2, 0, 0, 15, uint8_t(16 + i / 16)));
        if (i == 255) {
            dumped = int(f.pack->dumps_queued);
            g_now += 500'000'000;  // half a second: the next 256th call is too early
        }
    }
    EXPECT_EQ(dumped, 1);
    EXPECT_EQ(f.pack->dumps_queued, 1u);
    g_now += 600'000'000;
    for (int i = 0; i < 256; i++) f.sample(f.region(64, 2, 0, 0, 15, 60));
    EXPECT_EQ(f.pack->dumps_queued, 2u);
    // The clock hook is global and would otherwise keep feeding g_now to later tests.
    texpack_set_clock_for_test(nullptr);
}
