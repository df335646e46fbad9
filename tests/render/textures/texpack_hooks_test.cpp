// The VRAM change hooks of a session: wrapped uploads, the recent-upload list, resets and
// ignored rectangles, reaching both the asset-root tracker and the pack capture.
#include <filesystem>

#include "render/textures/session_fixture.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"

namespace {

struct HooksTest : SessionTest {};

TEST_F(HooksTest, WrappedUploadIsReadAcrossTheEdge) {
    std::vector<uint16_t> px = pixel_pattern(100, 9);
    const uint32_t crc = crc32_pixels(px.data(), px.size());
    write_key_png(dir("assets"), crc, 0, 2, 2, 0xFF00FF00);
    ASSERT_EQ(open(dir("assets"), 1, 0), 1);
    // The hook reads VRAM itself: the last 76 columns come from columns 0..75.
    for (uint32_t c = 0; c < 100; c++) vram[7 * 1024 + ((1000 + c) & 1023)] = px[c];
    g_texpack_ops->note_upload(1000, 7, 100, 1, nullptr);
    ASSERT_EQ(g_texpack_session->recent_uploads.size(), 1u);
    EXPECT_EQ(tracker_upload_count(g_texpack_session->tracker), 1u);
}

TEST_F(HooksTest, RecentUploadsKeepTheNewest256) {
    std::vector<std::vector<uint16_t>> images;
    for (uint16_t i = 0; i < 257; i++) {
        images.push_back(pixel_pattern(4, uint16_t(i * 7 + 1)));
        write_key_png(dir("assets"), crc32_pixels(images.back().data(), 4), 0, 1, 1, 0xFF000000);
    }
    ASSERT_EQ(open(dir("assets"), 1, 0), 1);
    for (uint32_t i = 0; i < 257; i++) upload(i * 2 % 1024, i * 2 / 1024 * 2, 2, 2, images[i]);
    const auto& list = g_texpack_session->recent_uploads;
    ASSERT_EQ(list.size(), 256u);
    EXPECT_EQ(list.front() & 0xFFFF, 2u);  // the first (x 0) went
}

TEST_F(HooksTest, ResetsAndIgnoredRectanglesReachThePack) {
    std::filesystem::create_directories(dir("pack") / "replacements");
    ASSERT_EQ(open(dir("pack"), 0, 1), 1);
    TexturePack* pack = g_texpack_session->pack;
    upload(0, 0, 8, 8, pixel_pattern(64, 1));
    ASSERT_EQ(pack->upload_snapshots.size(), 1u);
    const uint64_t gen = pack->capture_generation;
    g_texpack_ops->note_write(0, 0, 0, 8);   // w = 0: ignored
    g_texpack_ops->note_write(0, 0, 8, -1);  // negative height: ignored
    EXPECT_EQ(pack->capture_generation, gen);
    g_texpack_ops->note_write(0, 0, 1024, 512);  // inside VRAM: a write, not a reset
    EXPECT_TRUE(pack->upload_snapshots.empty());
    EXPECT_EQ(pack->capture_generation, gen + 1);
    upload(0, 0, 8, 8, pixel_pattern(64, 1));
    std::vector<uint16_t> all(0x80000);
    g_texpack_ops->note_upload(0, 0, 1024, 512, all.data());  // full VRAM: reset, nothing registered
    EXPECT_TRUE(pack->upload_snapshots.empty());
    EXPECT_TRUE(pack->pending_sources.empty());
}

// The renderer hands texture replacement its VRAM when it initialises, before any session
// exists, through the binder start-up attaches (a session opened later reads that image).
// Detached, nobody is told.
TEST_F(HooksTest, RendererInitHandsTheImageToTextureReplacementThroughTheAttachedBinder) {
    ASSERT_EQ(g_texpack_session, nullptr);
    uint16_t* image = gpu_vram_image();
    renderer_backend_reset();
    g_texpack_vram = nullptr;
    renderer_init(image);
    EXPECT_EQ(g_texpack_vram, image);
    texpack_bind_vram_attach(nullptr);
    g_texpack_vram = nullptr;
    renderer_init(image);
    texpack_attach_runtime_hooks();
    EXPECT_EQ(g_texpack_vram, nullptr);
}

}  // namespace
