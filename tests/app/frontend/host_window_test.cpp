// The window size rule, screen-mode arguments, the refresh decisions and the cadence line, the
// software present surfaces and the window's quit event, on SDL's offscreen video driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/frontend/frame_pacing.h"
#include "app/frontend/host_window.h"
#include "diagnostics/crash_handlers.h"
#include "platform/sdl_gl.h"
#include "platform/sdl_window.h"
#include "runtime/core/run_loop.h"

namespace {

// have says whether the usable area uw x uh is known, requested is the wanted width with 0 for
// none, and a:b is the aspect. w and h are the expected result.
struct SizeCase {
    bool have;
    int uw, uh, requested, a, b;
    int w, h;
};

TEST(HostWindow, WindowSizeFollowsTheUsableAreaAndTheAspect) {
    // Sizes are whole numbers and the height follows from the width already rounded down. With 500
    // usable lines at 4:3, 500 * 4 / 3 gives 666 and 666 * 3 / 4 gives 499, not 500. Likewise 480
    // * 16 / 9 gives 853, and 853 * 9 / 16 gives 479.
    const SizeCase cases[] = {
        {true, 2560, 1400, 0, 4, 3, 960, 720},     // k = 3
        {true, 2560, 1400, 100, 4, 3, 640, 480},   // a requested width below 641 becomes 640
        {true, 1280, 700, 0, 4, 3, 640, 480},      // k = 1 counts as 2
        {true, 3840, 2160, 0, 16, 9, 2560, 1440},  // k = 6: 16 * 6 * 240 / 9
        {true, 1000, 500, 2000, 4, 3, 666, 499},   // limited by the width, then by the height
        {false, 0, 0, 0, 16, 9, 853, 479},         // bounds unknown: max(640, a * 480 / b)
        {false, 0, 0, 1500, 4, 3, 1500, 1125},     // bounds unknown: the request stays
        {true, 1920, 0, 0, 4, 3, 640, 480},        // no usable height
    };
    for (const SizeCase& c : cases) {
        // w goes both ways: it brings the requested width in and takes the chosen one out. h is
        // output only.
        int w = c.requested, h = 0;
        window_size_for_bounds(c.have, c.uw, c.uh, &w, &h, c.a, c.b);
        EXPECT_EQ(w, c.w) << c.uw << "x" << c.uh << " req " << c.requested;
        EXPECT_EQ(h, c.h) << c.uw << "x" << c.uh << " req " << c.requested;
    }
}

TEST(HostWindow, ExclusiveRefreshIsAcceptedOnlyWithinSixTenthsOfAHertz) {
    const SdlMode desktop{1920, 1080, 60.0}, based{1920, 1080, 60.0};
    struct Case {
        bool found;
        SdlMode at;
        double hz;
        const char* line;
    };
    // In the first row a mode was found, but at 60 Hz, 84 away from the 144 asked for, so finding
    // one is not enough. The second row found none. Both must fall back to 60 Hz with the same
    // message.
    const Case cases[] = {
        {true, {1920, 1080, 60.0}, 60.0, "Quendalor: refresh 144 Hz unsupported at 1920x1080; using desktop 60.00 Hz\n"},
        {false, {}, 60.0, "Quendalor: refresh 144 Hz unsupported at 1920x1080; using desktop 60.00 Hz\n"},
        {true, {1920, 1080, 144.0}, 144.0, "Quendalor: requested refresh 144 Hz accepted at 1920x1080\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const SdlMode m = screen_mode_refresh_choice(144, desktop, based, c.found, c.at);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(m.hz, c.hz);
    }
}

TEST(HostWindow, MatchDisplayScale) {
    // The first argument picks the target: -1 takes the display height, 1 means native, and a
    // larger number is a line count of its own. 1080 / 240 = 4.5 is rounded up to 5.
    EXPECT_EQ(match_display_scale(-1, 240, 1080, 32, 1000), 5);   // ceil(1080 / 240)
    EXPECT_EQ(match_display_scale(-1, 240, 1080, 4, 1000), 4);    // the limit
    // The last argument is a factor in thousandths: 1080 * 2000 / 1000 = 2160 lines, and 2160 /
    // 240 = 9.
    EXPECT_EQ(match_display_scale(-1, 240, 1080, 32, 2000), 9);   // 2160 lines
    EXPECT_EQ(match_display_scale(1, 240, 1080, 32, 2000), 1);    // native
    // The display height of 0 plays no part, as the target is given: 720 / 240 = 3.
    EXPECT_EQ(match_display_scale(720, 0, 0, 32, 1000), 3);       // reference 0 counts as 240
    // 200 / 240 rounds up to 1, so the scale does not drop to 0.
    EXPECT_EQ(match_display_scale(200, 240, 0, 32, 1000), 1);     // target below the reference
}

// The first five fields are copied into the window globals; matches and line are what must come
// out.
struct CadenceCase {
    int vsync;
    double refresh, guest_ms, pacing_ms;
    int interpolated;
    int matches;
    const char* line;
};

TEST(HostWindow, VsyncDecisionsAndTheCadenceLine) {
    // 1000 / 59.94 is the 16.6834 ms that the expected lines print.
    const double ntsc = 1000.0 / 59.94;
    // Only the first row may use driver vsync. Each later row changes one condition: another panel
    // rate, an unknown rate (0), vsync off, interpolated frames, no pacing period, or mode 2. One
    // change is enough to refuse it.
    const CadenceCase cases[] = {
        {1, 59.94, ntsc, ntsc, 0, 1,
         "tanvelisk: present cadence: driver vsync (59.9 Hz panel; wall-clock cap 16.6834 ms/frame)\n"},
        {1, 75.0, ntsc, ntsc, 0, 0,
         "tanvelisk: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 75 Hz panel\n"},
        {1, 0.0, ntsc, ntsc, 0, 0,
         "tanvelisk: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
        {0, 59.94, ntsc, ntsc, 0, 0, "tanvelisk: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {1, 59.94, ntsc, ntsc, 1, 0, "tanvelisk: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {1, 59.94, ntsc, 0.0, 0, 0, "tanvelisk: present cadence: uncapped (no pacer, no vsync)\n"},
        {2, 59.94, ntsc, ntsc, 0, 0,   // variable refresh is not a vsync request
         "tanvelisk: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 60 Hz panel\n"},
    };
    for (const CadenceCase& c : cases) {
        // Must come before the assignments, which it would otherwise wipe out. It also keeps one
        // row's state from leaking into the next.
        host_window_reset();
        vsync_mode = c.vsync;
        host_refresh_hz = c.refresh;
        guest_frame_ms = c.guest_ms;
        pacing_frame_ms = c.pacing_ms;
        interpolated_present = c.interpolated;
        EXPECT_EQ(host_refresh_matches_guest(), c.matches) << c.line;
        // A match passes the vsync mode on as the swap interval; without one the interval is 0, so
        // mode 2 in the last row gives 0 and not 2.
        EXPECT_EQ(vsync_swap_interval(), c.matches ? c.vsync : 0) << c.line;
        testing::internal::CaptureStdout();
        log_present_cadence();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    host_window_reset();
}

class HostWindowOffscreen : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_gl_video_start());
        host_window_reset();
    }
    void TearDown() override {
        // The tests leave their windows and renderers behind, so the reset has to run while SDL
        // video is still up.
        host_window_reset();
        sdl_gl_video_stop();
    }
};

TEST_F(HostWindowOffscreen, ScreenModeArgumentsAndTheCurrentMode) {
    EXPECT_EQ(apply_screen_mode(nullptr, 1), -1);
    SDL_Window* win = host_window_create("test", 320, 240, false, false);
    ASSERT_NE(win, nullptr);
    // The modes used in these tests are 0 and 2; 3 is out of range and refused just like the null
    // window above.
    EXPECT_EQ(apply_screen_mode(win, 3), -1);
    EXPECT_EQ(apply_screen_mode(win, 0), 0) << "the current mode does nothing";
    EXPECT_EQ(screen_mode, 0u);
}

TEST_F(HostWindowOffscreen, ExclusiveFullscreenAtAnUnofferedRefreshUsesTheDesktopMode) {
    SDL_Window* win = host_window_create("test", 320, 240, false, false);
    ASSERT_NE(win, nullptr);
    SdlMode desktop{};
    // Read from the display the window is on, because the expected message quotes that display's
    // size and rate.
    ASSERT_TRUE(sdl_display_desktop_mode(sdl_window_display(win), &desktop));
    setenv("PS1_VELMORA_REFRESH_HZ", "144", 1);
    testing::internal::CaptureStdout();
    const int r = apply_screen_mode(win, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    // Cleared before the first check on the result, so a failed check cannot leave the variable
    // set for other tests.
    unsetenv("PS1_VELMORA_REFRESH_HZ");
    char line[160];
    std::snprintf(line, sizeof line, "Quendalor: refresh 144 Hz unsupported at %dx%d; using desktop %.2f Hz\n", desktop.w,
                  desktop.h, desktop.hz);
    EXPECT_EQ(out, line);
    // The offscreen driver may refuse exclusive fullscreen. The message is checked either way; the
    // mode and the way back to 0 only if the switch worked.
    if (r == 0) {
        EXPECT_EQ(screen_mode, 2u);
        EXPECT_EQ(apply_screen_mode(win, 0), 0);
        EXPECT_EQ(screen_mode, 0u);
    }
}

TEST_F(HostWindowOffscreen, HostRefreshSetsThePacingPeriodOnlyWhenItMatchesTheGuest) {
    ASSERT_NE(host_window_create("test", 320, 240, false, false), nullptr);
    // A 50 Hz guest gives 20 ms per frame, which the panel rate set below matches exactly.
    guest_frame_ms = 1000.0 / 50.0;
    setenv("PSX_HOST_REFRESH_HZ", "50", 1);
    testing::internal::CaptureStdout();
    // The second argument forces a check. The next call passes 0 and is held back by the
    // one-second limit, while the later call with 1 gets through at once.
    host_refresh_pacing(1, 1);
    host_refresh_pacing(0, 0);   // within a second of the last check: nothing
    unsetenv("PSX_HOST_REFRESH_HZ");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: sync-to-host-refresh: pacing to 50.0 Hz panel (20.0000 ms/frame)\n");
    EXPECT_DOUBLE_EQ(host_refresh_hz, 50.0);
    setenv("PSX_HOST_REFRESH_HZ", "75", 1);
    testing::internal::CaptureStdout();
    host_refresh_pacing(0, 1);
    unsetenv("PSX_HOST_REFRESH_HZ");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: host panel 75.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n");
    // Following the 75 Hz panel would have given 13.3333 ms; the period has to stay at the guest's
    // 20.
    EXPECT_DOUBLE_EQ(pacing_frame_ms, 20.0);
}

TEST_F(HostWindowOffscreen, PresentSurfacesOnlyGrow) {
    SDL_Window* win = host_window_create("test", 320, 240, false, false);
    ASSERT_NE(win, nullptr);
    ASSERT_NE(create_present_renderer(win, 0), nullptr);
    EXPECT_TRUE(soft_present_exists());
    EXPECT_EQ(present_texture_ensure(320, 240), 0);
    // Narrower but taller than the first request. Each side keeps its own maximum, so the texture
    // ends at 320 x 300, a size neither call asked for.
    EXPECT_EQ(present_texture_ensure(100, 300), 0);
    EXPECT_EQ(soft_present.tex_w, 320);
    EXPECT_EQ(soft_present.tex_h, 300);
    ASSERT_TRUE(present_buffer_reserve(1000));
    // Kept to show that neither the smaller request nor the failed one below moves the buffer.
    uint32_t* p = soft_present.pixels;
    ASSERT_TRUE(present_buffer_reserve(10));
    EXPECT_EQ(soft_present.pixels, p);
    EXPECT_EQ(soft_present.capacity, 1000u);
    testing::internal::CaptureStderr();
    // A pixel takes 4 bytes, so 2^62 pixels need 2^64 bytes, which wraps to 0 in a 64-bit size_t.
    // The count has to be checked before it is multiplied, or an allocation of 0 bytes could pass
    // for success.
    EXPECT_FALSE(present_buffer_reserve(size_t(1) << 62));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tanvelisk: failed to allocate " + std::to_string(size_t(1) << 62) + " present pixels\n");
    EXPECT_EQ(soft_present.pixels, p) << "the old buffer is kept";
}

TEST_F(HostWindowOffscreen, AQuitEventRecordsTheOriginAndAsksTheLoopToStop) {
    // The exit origin and the stop request last beyond one test. Both are cleared first, so the
    // values checked below can only come from this quit event.
    exit_request_reset();
    run_loop_reset();
    ASSERT_TRUE(sdl_push_quit_event());
    window_events_drain();
    EXPECT_STREQ(exit_origin(), "sdl_window_close");
    EXPECT_TRUE(scheduler_stop_requested());
    // Cleared again, or the stop request would still stand for any later test that uses the run
    // loop.
    run_loop_reset();
    exit_request_reset();
}

}  // namespace
