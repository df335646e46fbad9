// The host frame and the frontend frame without a guest: transitions weighed by the dynamic
// resolution accounting, the first frame's render-thread lines, headless pads and the small
// queries other code makes of the frontend.
#include <gtest/gtest.h>

#include "app/app_testlib.h"
#include "app/frontend/host_window.h"
#include "app/startup/startup_hooks.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/frontend/frontend_frame.h"
#include "app/frontend/frontend_rumble.h"
#include "app/frontend/host_frame.h"
#include "app/startup/startup.h"
#include "mods/mod_policy.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/gte/widescreen_engine.h"
#include "render/gl/gl_backend.h"
#include "render/present/present_log.h"
#include "runtime/core/seam_log.h"
#include "runtime/devices/pad.h"
#include "runtime/trace/latency.h"

namespace {

// One row of the table: the inputs of a frame and the choice expected from them. A null reason
// means that no transition is expected.
struct TransitionCase {
    const char* what;
    TransitionInputs in;
    const char* reason;
    double weight;
    bool hold;
    bool game_entry;
};

// The neutral starting point: with the game running both now and in the last frame, neither boot
// nor game entry applies, so a case shows only the fields it changes itself.
TransitionInputs started() {
    TransitionInputs in{};
    in.game_started = in.game_started_last = true;
    return in;
}

TEST(HostFrame, TransitionsAreWeighedInTheirOrder) {
    TransitionInputs boot{};
    TransitionInputs entry = started();
    // Started now but not in the last frame is the edge that makes a game entry; it lasts for one
    // frame.
    entry.game_started_last = false;
    TransitionInputs ff = started();
    ff.fast_forward = true;
    TransitionInputs ff_fmv = ff;
    ff_fmv.fmv_or_no_display = true;
    // The last size stays 0 by 0 here, which means no size is known yet, so the first real size
    // must not count as a resize.
    TransitionInputs first_size = started();
    first_size.window_w = 640;
    first_size.window_h = 480;
    TransitionInputs resize = first_size;
    resize.window_w_last = 800;
    resize.window_h_last = 600;
    // In the three load cases the load gives the reason, while the weight is the larger of the
    // two: boot 0 and load 2 give 2, entry 5 and load 2 give 5, no transition and load 2 give 2.
    // The hold that boot asks for survives the load.
    TransitionInputs load_on_boot = boot;
    load_on_boot.pending_load_weight = 2.0;
    TransitionInputs load_after_entry = entry;
    load_after_entry.pending_load_weight = 2.0;
    TransitionInputs load_plain = started();
    load_plain.pending_load_weight = 2.0;
    // Both conditions are set at once to show which one names the transition: resim does, and the
    // frame holds.
    TransitionInputs compile_resim = started();
    compile_resim.overlay_compile = compile_resim.resimulating = true;

    const TransitionCase cases[] = {
        {"boot", boot, "boot", 0.0, true, false},
        {"game entry", entry, "game entry", 5.0, false, true},
        {"nothing", started(), nullptr, 0.0, false, false},
        {"fast forward", ff, "fast-forward", 1.0, true, false},
        {"FMV replaces fast forward", ff_fmv, "FMV or no display", 1.0, true, false},
        {"first window size seen", first_size, nullptr, 0.0, false, false},
        {"window resize", resize, "window resize", 1.0, false, false},
        {"save-state load on a holding frame", load_on_boot, "savestate load", 2.0, true, false},
        {"save-state load below game entry", load_after_entry, "savestate load", 5.0, false, false},
        {"save-state load", load_plain, "savestate load", 2.0, false, true},
        {"resim after overlay compile", compile_resim, "resim", 1.0, true, false},
    };
    for (const TransitionCase& c : cases) {
        const TransitionChoice got = host_frame_choose_transition(c.in);
        if (c.reason) EXPECT_STREQ(got.reason, c.reason) << c.what;
        else EXPECT_EQ(got.reason, nullptr) << c.what;
        // Exact comparison is fine because the weights are small whole numbers, which a double
        // represents exactly.
        EXPECT_EQ(got.weight, c.weight) << c.what;
        EXPECT_EQ(got.hold, c.hold) << c.what;
        EXPECT_EQ(got.game_entry, c.game_entry) << c.what;
    }
}

// Requests, flags and hooks are globals, so each test that runs frames calls this first and last.
// Tests rely on it to clear what they set, such as headless and host_frame_requests, before the
// next test runs.
void reset_all() { host_frames_power_on_unpaced(); }

TEST(HostFrame, RenderThreadRequestWithoutOpenGlSaysSoOnTheFirstFrameOnly) {
    reset_all();
    host_frame_requests.render_thread = true;
    host_frame_requests.frames_in_flight = 2;
    // Frame generation depends on the render thread, so refusing the thread produces a second line
    // that turns this off too.
    host_frame_requests.frame_generation = true;
    testing::internal::CaptureStdout();
    // Two frames run under one capture and the whole output is compared, so a repeat on the second
    // frame, or any other line, would fail the test.
    host_vblank_frame();
    host_vblank_frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: render thread requested but not started (needs the OpenGL backend without netplay, "
              "frame interpolation or a 24-bit display)\n"
              "tanvelisk: Smooth motion (frame generation) needs the render thread; off\n");
    reset_all();
}

TEST(HostFrame, HeadlessFramesReleaseBothPads) {
    reset_all();
    headless = true;
    // Pad words are active low: 0xFFFF means nothing is pressed and 0x0000 means that every button
    // is held. Both ports start with something pressed, so the release must come from the frame.
    pad_set_buttons(0, 0x1234);
    pad_set_buttons(1, 0x0000);
    host_vblank_frame();
    EXPECT_EQ(pad_get_buttons(0), 0xFFFF);
    EXPECT_EQ(pad_get_buttons(1), 0xFFFF);
    EXPECT_FALSE(host_input_neutral()) << "a headless host is never neutral";
    headless = false;
    EXPECT_TRUE(host_input_neutral());
    // An open save-state menu is enough to end neutrality, even with a window and no input.
    savestate_menu_open = true;
    EXPECT_FALSE(host_input_neutral());
    reset_all();
}

// The hooks are plain function pointers, and a lambda converts to one only if it captures nothing,
// so they have to record their runs in a global.
std::vector<int> hook_order;

TEST(HostFrame, FrameHooksRunInRegistrationOrder) {
    reset_all();
    hook_order.clear();
    frame_hook_register([] { hook_order.push_back(1); });
    // A null hook is ignored: it neither takes a place in the order nor gets called.
    frame_hook_register(nullptr);
    frame_hook_register([] { hook_order.push_back(2); });
    // Hooks stay registered after they run, so the second frame repeats the same sequence and
    // gives 1, 2, 1, 2.
    host_vblank_frame();
    host_vblank_frame();
    EXPECT_EQ(hook_order, (std::vector<int>{1, 2, 1, 2}));
    reset_all();
}

TEST(HostFrame, SmallQueries) {
    reset_all();
    // The accepted and the refused argument lie side by side, so a limit that moves by one shows
    // up here. For rumble, player 1 is valid and 2 is not, since players count from 0.
    EXPECT_EQ(direct_shortcut_mark(3), 1);
    EXPECT_EQ(direct_shortcut_mark(4), 0);
    EXPECT_EQ(rumble_pulse(2, 1, 10), 0);
    EXPECT_EQ(rumble_pulse(1, 1, 10), 1);
    EXPECT_FALSE(shortcut_held(SHORTCUT_FAST_FORWARD, 0)) << "no code";
    EXPECT_FALSE(shortcut_held(SHORTCUT_FAST_FORWARD, 1000 + (1 << 26))) << "a button above 25";
    EXPECT_EQ(fast_forward_active(), 0);
    frontend_settings.auto_skip_fmv = 1;
    frontend_settings.fmv_skip_total_table = 0x80010000;
    int32_t skip = 0, hold = 0;
    uint32_t table = 0;
    const char* path = nullptr;
    // The third output is passed as null, so a caller may leave out a value it does not need.
    frontend_fmv_state_get(&skip, &table, nullptr, &hold, &path);
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(table, 0x80010000u);
    EXPECT_EQ(hold, 4) << "the no-XA hold starts at 4 frames";
    // With no path set the caller gets printable text instead of a null pointer, so it can be
    // formatted without a check.
    EXPECT_STREQ(path, "(null)");
    reset_all();
}

// A window size, the widest aspect allowed and the aspect expected. A maximum of 0 by 0 sets no
// limit.
struct AspectCase {
    int w, h, max_w, max_h;
    int aw, ah;
};

TEST(HostFrame, AdaptiveAspectFollowsTheWindow) {
    // The result follows the window between 4:3 and the maximum. 1920x1080 reduces to 16:9.
    // 640x600 is about 1.07, under 1.33, so it stays at 4:3. 3440x1440 is about 2.39, over the
    // 1.78 of its maximum, so it gets 16:9. 801x600 would reduce to 267:200, but one pixel of
    // difference still gives 4:3.
    const AspectCase cases[] = {
        {1920, 1080, 0, 0, 16, 9},
        {800, 600, 0, 0, 4, 3},
        {640, 600, 0, 0, 4, 3},          // narrower than 4:3
        {3440, 1440, 16, 9, 16, 9},      // wider than the maximum
        {1920, 1080, 21, 9, 16, 9},      // narrower than the maximum
        {801, 600, 0, 0, 4, 3},          // within a pixel of 4:3
    };
    for (const AspectCase& c : cases) {
        int aw = 0, ah = 0;
        adaptive_display_aspect(c.w, c.h, c.max_w, c.max_h, &aw, &ah);
        EXPECT_EQ(aw, c.aw) << c.w << "x" << c.h;
        EXPECT_EQ(ah, c.ah) << c.w << "x" << c.h;
    }
}

// The boot phase: a mod's 16:9 waits at 4:3 while the game has not started; the first host frame
// with the game started ends the hold and applies 16:9 in that same frame.
TEST(HostFrame, BootPhaseEndsOnTheFirstFrameOfTheGame) {
    reset_all();
    headless = true;
    // The policy, the widescreen state and the started flag are all put back before the aspect is
    // chosen, so the choice is made while the boot hold is in force.
    mod_policy_power_on();
    ws_reset();
    game_started_set(false);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_set_display_aspect(16, 9, false));
    // This frame shows that the request was accepted but waits: the mode stays 0 although 16:9 is
    // already chosen.
    host_vblank_frame();
    EXPECT_EQ(ws_state.mode, 0) << "4:3 before the game starts";
    game_started_set(true);
    host_vblank_frame();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ws_state.mode, 1) << "the game's first frame applies the chosen aspect";
    EXPECT_EQ(ws_state.aspect_num, 16);
    // Ending the hold reports whether there was one to end, so false proves that the frame did it
    // and not this call.
    EXPECT_FALSE(mod_display_policy_end_hold()) << "the frame already ended the hold";
    // The started flag, the mod policy and the widescreen state are put back by hand, so that a
    // later test does not inherit 16:9 or a running game.
    game_started_set(false);
    mod_policy_power_on();
    ws_reset();
    reset_all();
}

}  // namespace

namespace {

// The calls a frame makes into services not built yet, without the pure queries.
std::vector<std::string> calls;
// Queries change nothing, and how often a frame asks them is not part of its contract. Dropping
// them by name keeps the expected lists to calls that have an effect, so an added query must be
// listed here or the exact comparisons fail.
void record(const char* name) {
    static const char* const queries[] = {
        "netplay_resimulating", "selfcheck_window_active", "rewind_browser_open", "post_load_input_guard",
        "player_gamepad_buttons", "player_gamepad_axis", "player_gamepad_open", "keybinds_keyboard_state",
        "keybinds_mod_state", "host_window_exists", "host_window_has_focus", "host_keymap_action_held",
        "perf_diagnostics_on", "gl_context_exists", "gl_render_thread_on", "rewind_enabled",
        "cdrom_loading_active", "cdrom_post_load_boost_pending"};
    for (const char* q : queries)
        if (!std::strcmp(q, name)) return;
    calls.push_back(name);
}

// The latency ring reads its clock once per frame begin and once per mark: each read shows up
// in the call list as "latency_clock", in order with the seams.
uint64_t latency_clock() {
    seam_note("latency_clock");
    // A constant time is enough because the tests look at when the clock is read, not at how much
    // time has passed.
    return 1;
}

// The listener and the clock are installed for exactly one frame, so setup and cleanup leave
// nothing in the list. The result is a copy, which lets a caller keep the first frame's list while
// the next call clears the global one.
std::vector<std::string> frame_calls() {
    calls.clear();
    seam_listener = record;
    latency_set_clock(latency_clock, 1000000);
    host_vblank_frame();
    latency_set_clock(nullptr, 0);
    seam_listener = nullptr;
    return calls;
}

using Calls = std::vector<std::string>;

TEST(HostFrame, OfflineFrameCallsItsServicesInOrderAndNothingAfterTheAccounting) {
    reset_all();
    // The whole list is compared, so a service called twice, too early or in addition fails just
    // as a missing one does.
    EXPECT_EQ(frame_calls(), (Calls{
        "rewind_frame_hook", "rewind_tick",                                      // 4
        "latency_clock",                                                         // 8: frame begins
        "latency_clock"}))                                                       // 16: paced mark
        << "no render-side calls without the request, no accounting while dynamic resolution is "
           "off, no admission or pacing after step 5";
    reset_all();
}

TEST(HostFrame, HeadlessFrameSkipsMenusRumbleAndFastForward) {
    reset_all();
    headless = true;
    // Only the two clock reads remain: compared with the offline frame, both rewind calls are gone
    // as well.
    EXPECT_EQ(frame_calls(), (Calls{
        "latency_clock",
        "latency_clock"}));
    reset_all();
}

// The render thread and present thread are built: their calls are no longer seams. The first
// frame configures the present thread and asks for the render thread once (refused here: no
// OpenGL context), every frame then closes the OpenGL frame (nothing to close in direct mode)
// between the rates and the accounting.
TEST(HostFrame, RequestedRenderThreadClosesTheOpenGlFrameEveryFrame) {
    reset_all();
    headless = true;
    // A known state with 2 slots and no thread wanted, so that the 3 slots seen later can only
    // come from the frame.
    present_thread_configure(false, 2);
    host_frame_requests.render_thread = true;
    host_frame_requests.present_thread = true;
    host_frame_requests.frame_generation = true;
    host_frame_requests.present_slots = 3;
    testing::internal::CaptureStdout();
    const Calls first = frame_calls();
    // Read between the two frames, because the first frame alone has to carry out the
    // configuration.
    const bool configured = present_thread_wanted() && present_thread_slots() == 3;
    const Calls second = frame_calls();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(configured);
    // The rates go to frame generation (no longer a seam call) before the accounting.
    EXPECT_EQ(first.back(), "latency_clock");
    EXPECT_EQ(second.back(), "latency_clock");
    EXPECT_EQ(std::count(second.begin(), second.end(), "framegen_set_rates"), 0);
    const std::string refused = "tanvelisk: render thread requested but not started";
    EXPECT_NE(out.find(refused), std::string::npos) << out;
    // The first and the last occurrence are at the same place, so the text appears once in the
    // output of both frames.
    EXPECT_EQ(out.find(refused), out.rfind(refused)) << "asked once, on the first frame";
    EXPECT_FALSE(gl_render_thread_on());
    // The present thread's settings are put back explicitly before the general reset.
    present_thread_configure(false, 2);
    reset_all();
}

}  // namespace
