// The demo ROM in a window on SDL's offscreen driver with the OpenGL renderer (Mesa llvmpipe):
// the GPU draws through the OpenGL backend and the host frame presents either straight from the
// VRAM surface or, with PSX_GL_FORCE_CPU_PRESENT, from the CPU readout through the image path.
// The frame read back before the swap shows the display readout of the same VRAM scaled with
// nearest sampling inside the 4:3 rectangle and black outside it, and a shot of that frame
// decodes to exactly the frame read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "app/frontend/frame_pacing.h"
#include "app/frontend/frame_present.h"
#include "app/frontend/frame_reports.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_window.h"
#include "app/frontend/present_shot.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "common/temp_dir.h"
#include "e2e/rom_demo_testlib.h"
#include "window_testlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/sdl_gl.h"
#include "render/backend_select.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_state.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "runtime/gpu/backend.h"
#include "diagnostics/crash_handlers.h"
#include "runtime/gpu/color_profile.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"

// llvmpipe's LLVM releases some JIT buffers with free() that it made with operator new; with
// AddressSanitizer on, that mismatch inside the driver would end the test program.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace {

constexpr int kWinW = 800, kWinH = 480;   // the 4:3 rectangle is 640 x 480 at x 80
constexpr int kFrames = 40;
// Per-channel tolerance: the OpenGL surface widens 5-bit colour to 8 bits by its own rule
// (c / 31 in the shader), the display readout by the colour profile's; the two may differ by
// the low bits of the expansion and nothing else.
constexpr int kTolerance = 8;

void hook(uint32_t frame) {
    // The last frame is drawn in full (not skipped as unchanged) and shot.
    if (frame == kFrames) {
        invalidate_present();
        present_shot_request("shots/gl.png");
    }
    host_vblank_frame();
}

// Where output pixel i of n falls in a source of `units` texels when the present samples the
// texel centres' span (half-texel inset at both edges) with nearest filtering.
int nearest_texel(int i, int n, int units) { return int(0.5 + (i + 0.5) * double(units - 1) / n); }

// The display readout scaled into the 4:3 rectangle, RGB rows top first, black around it.
std::vector<uint8_t> expected_window() {
    DisplayGeometry g{};
    ws_display_metrics(&g);
    const int dw = kWinH * 4 / 3, dx = (kWinW - dw) / 2;
    std::vector<uint8_t> rgb(size_t(kWinW) * kWinH * 3, 0);
    for (int y = 0; y < kWinH; ++y)
        for (int x = dx; x < dx + dw; ++x) {
            const uint32_t p =
                gpu_sample_display_pixel(&g, nearest_texel(x - dx, dw, g.width), nearest_texel(y, kWinH, g.height));
            uint8_t* o = &rgb[(size_t(y) * kWinW + x) * 3];
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
        }
    return rgb;
}

class WindowGlPresent : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_gl_video_start());
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        std::filesystem::create_directory("shots");
        if (GetParam()) setenv("PSX_GL_FORCE_CPU_PRESENT", "1", 1);
        window_demo_begin();
        presenter_reset();
        present_log_reset();
        sdl_gl_request_core_attributes();
        ASSERT_NE(host_window_create("tanvelisk demo", kWinW, kWinH, true, false), nullptr);
        gl_state_reset();
        gl_state.requested_scale = 1;
        testing::internal::CaptureStdout();
        renderer_select(1);
        const int ok = gl_create_context(host_window);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
        renderer_init(gpu_vram_image());
        present_keep_frames(true);
    }
    void TearDown() override {
        present_keep_frames(false);
        gl_shutdown();
        gl_state_reset();
        renderer_backend_reset();
        window_demo_end();
        presenter_reset();
        present_log_reset();
        unsetenv("PSX_GL_FORCE_CPU_PRESENT");
        std::filesystem::current_path(old_dir);
        sdl_gl_video_stop();
    }
    ScopedTempDir dir;
    std::filesystem::path old_dir;
};

TEST_P(WindowGlPresent, TheFrameReadBackIsTheDisplayReadoutAndTheShotIsThatFrame) {
    testing::internal::CaptureStdout();
    rom_demo_run(kFrames, hook);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(present_count(), uint64_t(kFrames));
    const std::string line = GetParam() ? "VELMORA_PRESENT path=2 " : "VELMORA_PRESENT path=0 ";
    EXPECT_NE(out.find(line), std::string::npos) << out;

    int w = 0, h = 0;
    const uint8_t* shown = present_kept_frame(&w, &h);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(w, kWinW);
    ASSERT_EQ(h, kWinH);
    sync_cpu();   // the CPU image of VRAM now holds what the OpenGL backend drew
    const std::vector<uint8_t> want = expected_window();
    size_t colours_differ = 0, worst = 0, inside_nonblack = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const size_t d = size_t(std::abs(int(shown[i]) - int(want[i])));
        worst = std::max(worst, d);
        colours_differ += d > size_t(kTolerance);
        inside_nonblack += want[i] != 0;
    }
    EXPECT_GT(inside_nonblack, 1000u) << "the demo's picture has something to compare";
    EXPECT_EQ(colours_differ, 0u) << "largest channel difference " << worst;
    // Outside the rectangle is exactly black.
    for (int y = 0; y < kWinH; y += 7)
        for (int x : {0, 40, 79, 720, 760, 799}) {
            const uint8_t* p = shown + (size_t(y) * kWinW + x) * 3;
            ASSERT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
        }

    // The shot of the last frame is exactly the frame read back.
    EXPECT_EQ(present_shot_seq(), 1);
    EXPECT_EQ(present_shot_result(), 1);
    std::vector<uint8_t> file;
    ASSERT_TRUE(fs_read_file("shots/gl.png", file, 16u << 20));
    int pw = 0, ph = 0, n = 0;
    stbi_uc* png = stbi_load_from_memory(file.data(), int(file.size()), &pw, &ph, &n, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(pw, kWinW);
    EXPECT_EQ(ph, kWinH);
    EXPECT_EQ(std::memcmp(png, shown, size_t(kWinW) * kWinH * 3), 0);
    stbi_image_free(png);
}

INSTANTIATE_TEST_SUITE_P(Route, WindowGlPresent, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "CpuImage" : "VramSurface"; });

}  // namespace
