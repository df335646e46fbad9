// The demo ROM in a window on SDL's offscreen driver with the real host frame and the software
// present path: what the window shows is the display readout of the same VRAM scaled
// into the 4:3 letterbox, a requested shot writes that picture as a PNG (and paths from outside
// that are absolute or climb out are refused), and closing the window ends the run.
#include <gtest/gtest.h>

#include "app/frontend/host_close.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/stb_image_quiet.h"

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
#include "diagnostics/crash_handlers.h"
#include "platform/fs.h"
#include "platform/sdl_gl.h"
#include "platform/sdl_window.h"
#include "e2e/rom_demo_testlib.h"
#include "window_testlib.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/color_profile.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/savestate/savestate_menu.h"
#include "runtime/core/seam_log.h"

namespace {

constexpr int kWinW = 800, kWinH = 480;   // a 640 x 480 letterbox at x 80

// What the host frame does before each frame.
uint32_t quit_at = 0;
uint32_t frames_seen = 0;
std::vector<std::pair<uint32_t, std::string>> shots;
std::vector<int> shot_answers;   // what each request answered

void hook(uint32_t frame) {
    frames_seen = frame;
    for (const auto& s : shots)
        if (s.first == frame) shot_answers.push_back(present_shot_request(s.second.c_str()));
    if (frame == quit_at) sdl_push_quit_event();
    host_vblank_frame();
}

// The display readout (the GPU's display sampling in its colour profile, here raw) scaled into
// the window's letterbox with nearest sampling, as RGB.
std::vector<uint8_t> expected_window() {
    DisplayGeometry g{};
    ws_display_metrics(&g);
    std::vector<uint32_t> src(size_t(g.width) * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) src[size_t(y) * g.width + x] = gpu_sample_display_pixel(&g, x, y);
    const int dw = kWinH * 4 / 3, dx = (kWinW - dw) / 2;
    std::vector<uint8_t> rgb(size_t(kWinW) * kWinH * 3, 0);
    for (int y = 0; y < kWinH; ++y)
        for (int x = dx; x < dx + dw; ++x) {
            const uint32_t p = src[size_t(y * g.height / kWinH) * g.width + size_t((x - dx) * g.width / dw)];
            uint8_t* o = &rgb[(size_t(y) * kWinW + x) * 3];
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
        }
    return rgb;
}

size_t differing_pixels(const uint8_t* a, const uint8_t* b, size_t pixels) {
    size_t n = 0;
    for (size_t i = 0; i < pixels; ++i) n += std::memcmp(a + 3 * i, b + 3 * i, 3) != 0;
    return n;
}

class WindowPresent : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_gl_video_start());
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        std::filesystem::create_directory("shots");
        window_demo_begin();
        quit_at = 0;
        shots.clear();
        shot_answers.clear();
        ASSERT_NE(host_window_create("tanvelisk demo", kWinW, kWinH, false, false), nullptr);
        ASSERT_NE(create_present_renderer(host_window, vsync_swap_interval()), nullptr);
        soft_present_set_logical_size(640, 480);
    }
    void TearDown() override {
        window_demo_end();
        std::filesystem::current_path(old_dir);
        sdl_gl_video_stop();
    }
    ScopedTempDir dir;
    std::filesystem::path old_dir;
};

TEST_F(WindowPresent, TheWindowShowsTheDisplayReadoutInTheLetterboxAndShotsWriteIt) {
    shots = {{30, "shots/a.png"}, {31, "/tmp/x.png"}, {32, "../x.png"}, {33, (dir / "abs.png")}};
    testing::internal::CaptureStdout();
    log_present_cadence();   // as the host bring-up does once
    rom_demo_run(40, hook);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t cadence = 0;
    for (size_t at = out.find("tanvelisk: present cadence: "); at != std::string::npos;
         at = out.find("tanvelisk: present cadence: ", at + 1))
        ++cadence;
    EXPECT_EQ(cadence, 1u) << out;
    EXPECT_EQ(present_count(), 40u);

    // The last frame is still in the renderer's output.
    const std::vector<uint8_t> want = expected_window();
    std::set<uint32_t> colours;
    for (size_t i = 0; i < want.size(); i += 3) colours.insert(uint32_t(want[i]) << 16 | want[i + 1] << 8 | want[i + 2]);
    EXPECT_GE(colours.size(), 4u) << "the demo's picture has shapes to compare";
    std::vector<uint8_t> shown(size_t(kWinW) * kWinH * 3);
    ASSERT_TRUE(sdl_renderer_read_rgb(soft_present.renderer, kWinW, kWinH, shown.data()));
    EXPECT_EQ(differing_pixels(shown.data(), want.data(), size_t(kWinW) * kWinH), 0u);

    // The shot of frame 30 shows the same picture (the demo's picture is still by then).
    int w = 0, h = 0, n = 0;
    std::vector<uint8_t> file;
    ASSERT_TRUE(fs_read_file("shots/a.png", file, 16u << 20)) << "shots/a.png";
    stbi_uc* png = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr) << "shots/a.png";
    EXPECT_EQ(w, kWinW);
    EXPECT_EQ(h, kWinH);
    EXPECT_EQ(differing_pixels(png, want.data(), size_t(kWinW) * kWinH), 0u);
    stbi_image_free(png);

    // The refused paths were refused at the request and wrote nothing: one shot was taken.
    EXPECT_EQ(shot_answers, (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(present_shot_seq(), 1);
    EXPECT_EQ(present_shot_result(), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "x.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "abs.png"));
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "only shots/a.png";
}

TEST_F(WindowPresent, TheOpenSaveStateMenuCoversTheWholeOutput) {
    savestate_menu_set(1, 0);
    rom_demo_run(4, hook);
    savestate_menu_reset();
    std::vector<uint8_t> shown(size_t(kWinW) * kWinH * 3);
    ASSERT_TRUE(sdl_renderer_read_rgb(soft_present.renderer, kWinW, kWinH, shown.data()));
    const auto at = [&](int x, int y) {
        const uint8_t* p = &shown[(size_t(y) * kWinW + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(5, 5), 0x171B25u) << "the menu's title bar";
    EXPECT_EQ(at(400, 240), 0x191D27u) << "its second slot row, over the game's picture";
    EXPECT_EQ(at(5, 240), 0x0F1118u) << "its background, over the letterbox";
    EXPECT_EQ(at(795, 470), 0x171B25u) << "its footer";
}

// The close runs the host shutdown with the origin recorded, and
// the process then ends with status 0 from the frame that saw the close.
[[noreturn]] void exit_reporting_shutdown(int status) {
    if (host_services_shut_down())
        std::fprintf(stderr, "host shutdown after %s in frame %u\n", exit_origin(), frames_seen);
    std::exit(status);
}

TEST_F(WindowPresent, ClosingTheWindowTakesTheHostShutdownAndExitsZero) {
    quit_at = 6;
    EXPECT_EXIT(
        {
            host_close_set_exit(exit_reporting_shutdown);
            rom_demo_run(200, hook);
            std::exit(3);
        },
        testing::ExitedWithCode(0), "host shutdown after sdl_window_close in frame 6");
}

}  // namespace
