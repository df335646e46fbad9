// Texture replacement end to end on the OpenGL renderer: the demo's uploaded texture is named
// by its CRC-32 in an asset root made here with a one-colour image, and the demo's textured
// sprite is drawn with that colour.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "render/gl/gl_display_capture.h"
#include "render/gl_testlib.h"
#include "render/textures/png_writer.h"
#include "render/textures/texpack_session.h"
#include "rom_demo_testlib.h"
#include "runtime/core/guest_threads.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/savestate/savestate_service.h"
#include "runtime/savestate/slot_files.h"
#include "runtime/savestate/snapshot_identity.h"

// From render/gl/gl_coherence.h, whose VramRect differs from the upload tracker's.
void sync_cpu();

namespace {

constexpr int kTexX = 640, kTexY = 0, kTexSize = 16;
constexpr int kSpriteX = 110, kSpriteY = 150;   // the demo's 16x16 textured rectangle

uint32_t demo_texture_crc() {
    rom_demo_power_on(false);
    rom_demo_run(4);
    std::vector<uint16_t> px;
    for (int y = 0; y < kTexSize; y++)
        for (int x = 0; x < kTexSize; x++) px.push_back(gpu_vram_image()[(kTexY + y) * 1024 + kTexX + x]);
    return crc32_pixels(px.data(), px.size());
}

// The displayed picture as the renderer reads it back (its GL surface at the internal scale, 1x
// here): the 16-bit colour of the sprite's centre. The CPU image of VRAM is not the place to look:
// with replacements on it keeps the game's own texels, which is what the guest reads back.
uint16_t displayed_sprite_centre() {
    uint32_t px[16 * 16] = {};
    if (capture_display_hires(px, 16 * 4, kSpriteX + 4, kSpriteY + 4, 8, 8) != 64) return 0xFFFF;
    const uint32_t c = px[4 * 16 + 4];   // bytes B, G, R, A
    return uint16_t((c >> 19 & 31) | (c >> 11 & 31) << 5 | (c >> 3 & 31) << 10);
}

void write_replacement(const std::filesystem::path& root) {
    char name[40];
    std::snprintf(name, sizeof name, "%08X-00000000.png", demo_texture_crc());
    Image img;
    img.width = img.height = 8;
    img.rgba.assign(64, 0xFF00F800u);   // R 0, G 248, B 0, A 255
    std::FILE* f = std::fopen((root / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(png_write_image(f, img));
    std::fclose(f);
}

TEST(TextureReplacement, DemoSpriteIsDrawnWithTheReplacementColour) {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no OpenGL window";
    ScopedTempDir tmp("texe2e");
    ASSERT_NO_FATAL_FAILURE(write_replacement(tmp.path()));

    rom_demo_power_on(false);
    ASSERT_EQ(gl_test_create(), 1);
    renderer_init(gpu_vram_image());
    char err[512] = "";
    ASSERT_EQ(texpack_open_session(tmp.path().c_str(), 1, 0, err, sizeof err), 1) << err;
    ASSERT_NE(g_texpack_session->tracker, nullptr);
    rom_demo_run(12);
    sync_cpu();
    const uint16_t shown = displayed_sprite_centre();
    const uint16_t guest = gpu_vram_image()[(kSpriteY + 8) * 1024 + kSpriteX + 8];
    const uint64_t ready = g_texpack_session->stats.ready_draws;
    const uint64_t applied = g_texpack_session->stats.applied_draws;
    texpack_close_session();
    gl_test_shutdown();
    EXPECT_GT(ready, 0u);
    EXPECT_GT(applied, 0u);
    EXPECT_EQ(shown, 0x03E0) << std::hex << shown;
    EXPECT_NE(guest & 0x7FFF, 0x03E0) << "the guest's VRAM keeps its own texels";
}

// Save in slot 0 with the session's tracking, reopen the pack (its tracking starts empty and the
// demo uploads its texture only once, at start), load the slot: the .hdres file brings the
// tracking back and the sprite is drawn with the replacement again without a new upload.
struct SaveLoadRun {
    std::string root;
    uint16_t before_save = 0, after_reopen = 0;
    bool saved = false, reopened = false;
};
SaveLoadRun* save_load = nullptr;

void save_load_frame(uint32_t frame) {
    SaveLoadRun& r = *save_load;
    char err[512] = "";
    if (frame == 6) {
        r.before_save = displayed_sprite_centre();
        savestate_request_save_unsynced(0);
    } else if (frame == 8) {
        r.saved = slot_exists(0) != 0;
        texpack_close_session();
        r.reopened = texpack_open_session(r.root.c_str(), 1, 0, err, sizeof err) == 1;
    } else if (frame == 11) {
        r.after_reopen = displayed_sprite_centre();
        savestate_request_load_unsynced(0);
    }
}

TEST(TextureReplacement, ASavedSlotKeepsTheReplacementWithoutANewUpload) {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no OpenGL window";
    ScopedTempDir tmp("texe2e-slot");
    std::filesystem::create_directories(tmp.path() / "pack");
    ASSERT_NO_FATAL_FAILURE(write_replacement(tmp.path() / "pack"));
    savestate_configure((tmp.path() / "states").c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, 0xBFC00000, "openbios", 0);

    rom_demo_power_on(false);
    hle_scheduler_set_default(true);   // loading a state needs the HLE thread scheduler
    ASSERT_EQ(gl_test_create(), 1);
    renderer_init(gpu_vram_image());
    char err[512] = "";
    SaveLoadRun run;
    run.root = (tmp.path() / "pack").string();
    ASSERT_EQ(texpack_open_session(run.root.c_str(), 1, 0, err, sizeof err), 1) << err;
    save_load = &run;
    testing::internal::CaptureStderr();
    rom_demo_run(18, save_load_frame);
    const std::string log = testing::internal::GetCapturedStderr();
    save_load = nullptr;
    const uint16_t after_load = displayed_sprite_centre();
    texpack_close_session();
    gl_test_shutdown();
    hle_scheduler_set_default(false);
    savestate_service_reset();
    savestate_slots_reset();
    EXPECT_EQ(run.before_save, 0x03E0) << std::hex << run.before_save;
    ASSERT_TRUE(run.saved) << log;
    ASSERT_TRUE(run.reopened);
    EXPECT_NE(run.after_reopen, 0x03E0) << "a fresh session knows no upload";
    EXPECT_NE(log.find("savestate: LOADED slot 0"), std::string::npos) << log;
    EXPECT_EQ(after_load, 0x03E0) << std::hex << after_load;
}

}  // namespace
