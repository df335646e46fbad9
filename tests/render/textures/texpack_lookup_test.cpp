// Replacement lookup: refused draws, the texture window, the counters, dumping without
// replacement, and asset-root results for 4-bit, 8-bit and direct textures and an upload split
// at the right edge of VRAM.
#include "render/textures/session_fixture.h"

namespace {

struct LookupTest : SessionTest {};

TEST_F(LookupTest, RefusedDrawsGiveNothingButAreCounted) {
    TexpackLookup out{};
    out.width = 5;
    EXPECT_EQ(texpack_find_replacement(0x100, 0, 0, TexelRect{0, 0, 3, 3}, 0, 0, &out), 0);   // no session
    EXPECT_EQ(out.width, 0);
    ASSERT_EQ(open(dir("p"), 1, 0), 1);
    const struct {
        const char* name;
        uint16_t texpage;
        TexelRect rect;
    } cases[] = {
        {"colour mode 3", 0x180, {0, 0, 3, 3}},
        {"u_last 256", 0x100, {0, 0, 256, 3}},
        {"u_last below u_first", 0x100, {5, 0, 4, 3}},
        {"negative v", 0x100, {0, -1, 3, 3}},
        {"a pack without candidates", 0x100, {0, 0, 3, 3}},
    };
    uint64_t queries = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out.pixels = reinterpret_cast<const uint8_t*>(1);
        EXPECT_EQ(texpack_find_replacement(c.texpage, 0, 0, c.rect, 0, 0, &out), 0);
        EXPECT_EQ(out.pixels, nullptr);
        EXPECT_EQ(out.owner, nullptr);
        EXPECT_EQ(g_texpack_session->stats.draw_queries, ++queries);
        texpack_release_lookup(&out);
    }
    EXPECT_EQ(g_texpack_session->stats.matched_draws, 0u);
    // Releasing a zeroed or released record twice is harmless.
    texpack_release_lookup(&out);
    texpack_release_lookup(nullptr);
    EXPECT_EQ(out.owner, nullptr);

    // Dumping on, replacement off: nothing replaced.
    ASSERT_EQ(open(dir("p"), 0, 1), 1);
    EXPECT_EQ(texpack_find_replacement(0x100, 0, 0, TexelRect{0, 0, 3, 3}, 0, 0, &out), 0);
    texpack_note_sampled_region(0x100, 0, 0, nullptr, 0, 0);
    EXPECT_EQ(g_texpack_session->stats.draw_queries, 1u);
}

// An asset root with one image for the upload made at (x, y); the lookup of the sample.
struct AssetCase {
    const char* name;
    uint16_t texpage;
    uint32_t x, y, w, h;    // upload in VRAM words
    TexelRect rect;
    uint32_t window;
    int32_t origin_u, origin_v, cover_w, cover_h;
};

TEST_F(LookupTest, AssetRootResults) {
    // Palette at (0, 480): 256 entries.
    for (uint32_t i = 0; i < 256; i++) vram[480 * 1024 + i] = uint16_t(0x8000 | i * 7);
    const AssetCase cases[] = {
        {"P4 whole upload", 0x001, 64, 0, 8, 16, {0, 0, 31, 15}, 0, 0, 0, 32, 16},
        {"P4 inside the upload", 0x001, 64, 0, 8, 16, {9, 4, 15, 7}, 0, 0, 0, 32, 16},
        {"P8 at an offset", 0x082, 136, 10, 16, 8, {16, 12, 31, 15}, 0, 16, 10, 32, 8},
        {"C16", 0x103, 192, 0, 16, 16, {2, 3, 9, 9}, 0, 0, 0, 16, 16},
        {"C16 split at the right edge", 0x10F, 1020, 100, 8, 4, {60, 100, 63, 103}, 0, 60, 100, 8, 4},
        // Mask 1 folds u 8..15 onto 0..7, which the 8-texel upload covers.
        {"window folds the sample into the upload", 0x104, 256, 0, 8, 8, {8, 0, 15, 7}, 1, 0, 0, 8, 8},
    };
    uint16_t seed = 1;
    for (const AssetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> px = pixel_pattern(size_t(c.w) * c.h, seed++);
        const uint32_t crc = crc32_pixels(px.data(), px.size());
        const uint32_t mode = (c.texpage >> 7) & 3;
        const uint32_t pal = palette_crc32(vram.data(), vram.size(), 0, 480, mode);
        const std::string root = std::string("assets") + std::to_string(seed);
        write_key_png(dir(root), crc, pal, 4, 2, 0xFF3366CC);
        ASSERT_EQ(open(dir(root), 1, 0), 1);
        upload(c.x, c.y, c.w, c.h, px);
        TexpackLookup out{};
        // The first lookup queues the image; the loader thread may or may not have decoded it
        // by the time the lookup fetches, so only a miss is checked for what it leaves behind.
        if (texpack_find_replacement(c.texpage, 0, 480, c.rect, c.window, 0, &out) == 0) {
            EXPECT_EQ(out.owner, nullptr);
        }
        asset_root_wait_idle(g_texpack_session->tracker);
        ASSERT_EQ(texpack_find_replacement(c.texpage, 0, 480, c.rect, c.window, 0, &out), 1);
        EXPECT_EQ(out.mode, 1);
        EXPECT_EQ(out.key, uint64_t(crc) << 32 | pal);
        EXPECT_EQ(out.generation, texpack_generation);
        EXPECT_EQ(out.source_x, c.origin_u);
        EXPECT_EQ(out.source_y, c.origin_v);
        EXPECT_EQ(out.native_w, c.cover_w);
        EXPECT_EQ(out.native_h, c.cover_h);
        ASSERT_NE(out.pixels, nullptr);
        EXPECT_EQ(out.width, 4);
        EXPECT_EQ(out.height, 2);
        EXPECT_EQ(out.stride, 16);
        EXPECT_EQ(out.pixels[0], 0xCC);
        EXPECT_EQ(out.pixels[3], 0xFF);
        texpack_release_lookup(&out);
        EXPECT_EQ(out.owner, nullptr);
        const HdDiagInfo& st = g_texpack_session->stats;
        EXPECT_EQ(st.draw_queries, 2u);
        EXPECT_EQ(st.matched_draws, 2u);
        EXPECT_EQ(st.ready_draws, 1u);
        // Without the window the folded case samples outside the upload.
        if (c.window != 0) {
            EXPECT_EQ(texpack_find_replacement(c.texpage, 0, 480, c.rect, 0, 0, &out), 0);
        }
    }
}

TEST_F(LookupTest, WritesCutUploadsAndFullVramUploadsResetTracking) {
    const std::vector<uint16_t> px = pixel_pattern(64, 2);
    const uint32_t crc = crc32_pixels(px.data(), px.size());
    write_key_png(dir("assets"), crc, 0, 2, 2, 0xFF00FF00);
    ASSERT_EQ(open(dir("assets"), 1, 0), 1);
    upload(0, 0, 8, 8, px);
    ASSERT_EQ(g_texpack_session->recent_uploads.size(), 1u);
    upload(0, 0, 8, 8, px);
    EXPECT_EQ(g_texpack_session->recent_uploads.size(), 1u);
    g_texpack_ops->note_write(2, 2, 1, 1);
    EXPECT_EQ(g_texpack_session->tracker->uploads.at(0).pieces.size(), 4u);
    FakeRenderer::calls().clear();
    std::vector<uint16_t> all(0x80000);
    g_texpack_ops->note_upload(0, 0, 1024, 512, all.data());
    EXPECT_EQ(tracker_upload_count(g_texpack_session->tracker), 0u);
    EXPECT_EQ(FakeRenderer::calls(), (std::vector<std::string>{"clear"}));

    // After a snapshot load the remembered upload is found again while its pixels are unchanged.
    texpack_restage_after_snapshot();
    EXPECT_EQ(tracker_upload_count(g_texpack_session->tracker), 1u);
    vram[0] ^= 1;
    texpack_restage_after_snapshot();
    EXPECT_EQ(tracker_upload_count(g_texpack_session->tracker), 0u);
}

}  // namespace
