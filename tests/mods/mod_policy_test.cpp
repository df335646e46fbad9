// The mod policy setters: what each accepts and refuses, with its exact line, and how the
// display policy reaches the widescreen engine and the GTE.
#include "mods/mod_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/core/dynamic_dispatch.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_mod_policy.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Only its address matters here: the setter stores it, and policy_text prints whether a callback
// is set, not which one.
uint32_t presentation_answer(const ControllerPolicyQuery*) { return 1; }

// A record of every policy value a setter may change, so that a row can check that a refusal
// changed nothing and an acceptance changed only what it names.
std::string policy_text() {
    const ModPolicy& p = mod_policy;
    char buf[640];
    // snprintf cuts the text at the buffer size instead of overrunning it. A field that fell past
    // the end would silently drop out of the before-and-after comparison, so the buffer has to
    // grow with the format. The arguments must also stay in step with the conversions.
    std::snprintf(buf, sizeof buf,
                  "aspect %u:%u adaptive %d range %u:%u pacing %d %.4f %.4f rate %u vsync %d renderer %u "
                  "interp %d %u blend %u source %u fmv %u bezel '%s' load %d %d disc %d %d mode %d %d pres %d:%d:%d "
                  "%d:%d:%d wide %u",
                  p.aspect_num, p.aspect_den, p.adaptive, p.range_num, p.range_den, p.native_pacing,
                  p.pacing_period_ms, p.frame_period_ms, p.native_rate, p.vsync, p.renderer, p.interpolation,
                  p.interpolation_rate, p.interpolation_blend, p.interpolation_source, p.auto_skip_fmv,
                  p.bezel.c_str(), p.load_multiplier, p.load_release_frames, p.disc_divisor, p.disc_instant_budget,
                  p.controller_mode[0], p.controller_mode[1], p.presentation[0].callback != nullptr,
                  p.presentation[0].initial_mode, p.presentation[0].dualshock, p.presentation[1].callback != nullptr,
                  p.presentation[1].initial_mode, p.presentation[1].dualshock, p.native_wide);
    return buf;
}

// The policy, the widescreen engine, the game-started flag and the GTE ratio are separate global
// states, and a setter can reach more than one of them. All are put back together, before a test
// or table row and again at the end of each test, so no result depends on what ran earlier.
void power_on() {
    mod_policy_power_on();
    ws_reset();
    game_started_set(false);
    gte_set_fov_ratio(1, 1);
}

// Each row makes one setter call from the power-on state and checks four things: the return value,
// the exact stdout text, the exact stderr text, and the policy afterwards. A new setter or limit
// can be covered by adding a row.
TEST(ModPolicy, SettersAcceptAndRefuseWithTheirLines) {
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool accepted;
        const char* out;
        const char* err;
        // Refused rows leave this null. It may be called only for accepted rows, because calling
        // an empty std::function throws.
        std::function<bool()> effect;   // checked after an acceptance
    };
    // A reference to the live global, not a copy. The effect lambdas capture it by reference and
    // so see the values as they stand after the call.
    const ModPolicy& p = mod_policy;
    // Many rows sit on either side of a limit: load multiplier 1024 and 1025, release frames 60
    // and 61, instant budget 256 and 257. Pacing takes 0 as uncapped but refuses 59 and 1001, and
    // its period is 1000 / rate, so 60 gives 16.6667 ms. For disc speed a non-zero divisor wins:
    // (8, 5) stores a budget of -1 and an instant rate of 0, while (0, 256) keeps the budget, and
    // (0, 0) is refused because it selects neither.
    const Case cases[] = {
        {"16:9", [] { return mod_set_display_aspect(16, 9, false); }, true,
         "tanvelisk: mod selected fixed display aspect 16:9\n", "",
         [&] { return p.aspect_num == 16 && p.aspect_den == 9 && !p.adaptive; }},
        {"3:4 narrower", [] { return mod_set_display_aspect(3, 4, false); }, false, "",
         "tanvelisk: mod rejected invalid display aspect 3:4\n", nullptr},
        {"4:4 narrower", [] { return mod_set_display_aspect(4, 4, false); }, false, "",
         "tanvelisk: mod rejected invalid display aspect 4:4\n", nullptr},
        {"100:1 term above 99", [] { return mod_set_display_aspect(100, 1, false); }, false, "",
         "tanvelisk: mod rejected invalid display aspect 100:1\n", nullptr},
        {"select 21:9", [] { return mod_select_display_aspect(21, 9); }, true,
         "tanvelisk: mod selected fixed display aspect 21:9\n", "",
         [&] { return p.aspect_num == 21 && p.applied_mode == -1; }},   // nothing applied
        {"adaptive 0:0", [] { return mod_set_display_aspect(0, 0, true); }, true,
         "tanvelisk: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", "",
         [&] { return p.adaptive && p.range_num == 0 && p.range_den == 0; }},
        {"adaptive 21:9", [] { return mod_set_adaptive_display_aspect(21, 9); }, true,
         "tanvelisk: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", "",
         [&] { return p.adaptive && p.range_num == 21; }},
        {"adaptive 0:9", [] { return mod_set_adaptive_display_aspect(0, 9); }, false, "",
         "tanvelisk: mod rejected invalid adaptive display aspect 0:9\n", nullptr},
        {"pacing 60", [] { return mod_set_native_vblank_pacing(60); }, true,
         "tanvelisk: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", "",
         [&] { return p.native_pacing && p.vsync == 1 && mod_native_vblank_rate() == 60.0; }},
        {"pacing 120", [] { return mod_set_native_vblank_pacing(120); }, true,
         "tanvelisk: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n", "",
         [&] { return p.vsync == 0 && p.frame_period_ms == 1000.0 / 120; }},
        {"pacing 0", [] { return mod_set_native_vblank_pacing(0); }, true,
         "tanvelisk: mod selected uncapped native guest VBlank pacing\n", "",
         [&] { return p.vsync == 0 && p.pacing_period_ms == 0.0 && mod_native_vblank_rate() == 0.0; }},
        {"pacing 59", [] { return mod_set_native_vblank_pacing(59); }, false, "",
         "tanvelisk: mod rejected invalid native VBlank rate 59 FPS\n", nullptr},
        {"pacing 1001", [] { return mod_set_native_vblank_pacing(1001); }, false, "",
         "tanvelisk: mod rejected invalid native VBlank rate 1001 FPS\n", nullptr},
        {"interpolation 120", [] { return mod_set_interpolation_rate(120); }, true,
         "tanvelisk: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock "
         "(no motion vectors)\n",
         "", [&] { return p.interpolation && p.interpolation_rate == 120 && p.vsync == 0 && p.renderer == 1; }},
        {"interpolation 0", [] { return mod_set_interpolation_rate(0); }, true,
         "tanvelisk: mod selected display-refresh presentation-only temporal blending; guest timing remains stock "
         "(no motion vectors)\n",
         "", [&] { return p.interpolation && p.interpolation_rate == 0; }},
        {"interpolation 30", [] { return mod_set_interpolation_rate(30); }, false, "",
         "tanvelisk: mod rejected invalid interpolated frame rate 30 FPS\n", nullptr},
        // The names say what the presentation does with each value (0 linear, 1 change-adaptive,
        // 2 hold for render passes).
        {"blend 0", [] { return mod_set_interpolation_blend(0); }, true,
         "tanvelisk: frame-interpolation blend = linear crossfade\n", "", [&] { return p.interpolation_blend == 0; }},
        {"blend 1", [] { return mod_set_interpolation_blend(1); }, true,
         "tanvelisk: frame-interpolation blend = motion-adaptive clarity\n", "",
         [&] { return p.interpolation_blend == 1; }},
        {"blend 2", [] { return mod_set_interpolation_blend(2); }, true,
         "tanvelisk: frame-interpolation blend = hold (render passes supply in-between frames)\n", "",
         [&] { return p.interpolation_blend == 2; }},
        {"blend 3", [] { return mod_set_interpolation_blend(3); }, false, "",
         "tanvelisk: mod rejected invalid frame-interpolation blend 3\n", nullptr},
        {"source 0", [] { return mod_set_interpolation_source(0); }, true,
         "tanvelisk: frame-interpolation source = every guest VBlank\n", "", [&] { return p.interpolation_source == 0; }},
        {"source 1", [] { return mod_set_interpolation_source(1); }, true,
         "tanvelisk: frame-interpolation source = guest frame flips\n", "", [&] { return p.interpolation_source == 1; }},
        {"source 2", [] { return mod_set_interpolation_source(2); }, false, "",
         "tanvelisk: mod rejected invalid frame-interpolation source 2\n", nullptr},
        {"fmv 1", [] { return mod_set_auto_skip_fmv(1); }, true, "tanvelisk: mod enabled automatic FMV skipping\n", "",
         [&] { return p.auto_skip_fmv == 1; }},
        {"fmv 0", [] { return mod_set_auto_skip_fmv(0); }, true, "tanvelisk: mod disabled automatic FMV skipping\n", "",
         [&] { return p.auto_skip_fmv == 0; }},
        {"fmv 2", [] { return mod_set_auto_skip_fmv(2); }, false, "",
         "tanvelisk: mod rejected invalid auto-skip-FMV value 2\n", nullptr},
        {"bezel", [] { return mod_set_bezel_artwork("art/b.png"); }, true,
         "tanvelisk: mod selected bezel artwork art/b.png\n", "",
         [&] { return p.bezel == "art/b.png" && p.renderer == 1; }},
        {"bezel empty", [] { return mod_set_bezel_artwork(""); }, false, "",
         "tanvelisk: mod rejected empty bezel artwork path\n", nullptr},
        {"bezel null", [] { return mod_set_bezel_artwork(nullptr); }, false, "",
         "tanvelisk: mod rejected empty bezel artwork path\n", nullptr},
        {"load 1024 60", [] { return mod_set_load_acceleration(1024, 60); }, true, "", "",
         [&] { int r = 0; return mod_load_acceleration(&r) == 1024 && r == 60; }},
        {"load 1025", [] { return mod_set_load_acceleration(1025, 0); }, false, "",
         "tanvelisk: mod rejected load acceleration (multiplier 1025, release frames 0)\n", nullptr},
        {"load release 61", [] { return mod_set_load_acceleration(4, 61); }, false, "",
         "tanvelisk: mod rejected load acceleration (multiplier 4, release frames 61)\n", nullptr},
        {"disc (0, 0)", [] { return mod_set_disc_speed(0, 0); }, false, "",
         "tanvelisk: mod rejected disc speed (divisor 0, instant budget 0)\n", nullptr},
        {"disc (1025, 0)", [] { return mod_set_disc_speed(1025, 0); }, false, "",
         "tanvelisk: mod rejected disc speed (divisor 1025, instant budget 0)\n", nullptr},
        {"disc (0, 257)", [] { return mod_set_disc_speed(0, 257); }, false, "",
         "tanvelisk: mod rejected disc speed (divisor 0, instant budget 257)\n", nullptr},
        {"disc (0, 256)", [] { return mod_set_disc_speed(0, 256); }, true, "", "",
         [&] { return mod_disc_speed_divisor() == 0 && mod_instant_rate() == 256; }},
        {"disc (8, 5)", [] { return mod_set_disc_speed(8, 5); }, true, "", "",
         [&] { return mod_disc_speed_divisor() == 8 && p.disc_instant_budget == -1 && mod_instant_rate() == 0; }},
        {"mode player 2", [] { return mod_set_controller_mode(2, 1); }, false, "",
         "tanvelisk: mod rejected controller-mode override (player 2, mode 1)\n", nullptr},
        {"mode 3", [] { return mod_set_controller_mode(0, 3); }, false, "",
         "tanvelisk: mod rejected controller-mode override (player 0, mode 3)\n", nullptr},
        {"mode 1 for player 1", [] { return mod_set_controller_mode(1, 1); }, true, "", "",
         [&] { return mod_selected_controller_mode(1) == 1 && mod_selected_controller_mode(0) == -1; }},
        {"presentation", [] { return mod_set_controller_presentation(0, presentation_answer, 2, true); }, true, "",
         "", [&] { return controller_policy(0) && controller_policy(0)->initial_mode == 2; }},
        {"presentation mode 0", [] { return mod_set_controller_presentation(1, presentation_answer, 0, false); },
         false, "", "tanvelisk: mod rejected controller-presentation policy (player 1, initial mode 0)\n", nullptr},
        {"native wide", [] { return mod_set_native_wide(true); }, true, "", "",
         [&] { return mod_native_wide_get() == 1; }},
    };
    for (const Case& c : cases) {
        // Without this, a row could pass on a value left by the row before it, such as the vsync
        // or renderer choice that several setters make as a side effect.
        power_on();
        const std::string before = policy_text();
        // Both streams are captured for every row, so an acceptance that prints on stderr fails,
        // and so does a setter that is expected to be silent but prints something.
        CaptureStdout();
        CaptureStderr();
        const bool ok = c.call();
        const std::string out = GetCapturedStdout(), err = GetCapturedStderr();
        EXPECT_EQ(ok, c.accepted) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        // An accepted call is judged by its own effect check. A refused one must leave the whole
        // policy text as it was, which also catches a setter that stores part of its arguments
        // before it finds a bad one.
        if (c.accepted) EXPECT_TRUE(c.effect()) << c.what << ": " << policy_text();
        else EXPECT_EQ(policy_text(), before) << c.what << ": a refusal changes nothing";
    }
    power_on();
}

// A new launch forgets what the mods chose but keeps start-up's own values.
TEST(ModPolicy, LaunchResetKeepsStartupValues) {
    power_on();
    // The values are given by position, so a change to the field order of ModPolicyStartup changes
    // their meaning here without any compile error as long as the types still convert. They are
    // picked so that the ones checked below, such as the scale of 1.25, stand out.
    mod_policy_configure(ModPolicyStartup{2, 0, true, 90, 1, 20.0, 20.0, 1, 1.25, true, false, 0, 0});
    CaptureStdout();
    ASSERT_TRUE(mod_select_display_aspect(16, 9));
    ASSERT_TRUE(mod_set_bezel_artwork("b.png"));
    GetCapturedStdout();
    ASSERT_TRUE(mod_set_disc_speed(0, 4));
    // The reset separates two kinds of value: the aspect, the bezel and the disc speed chosen by
    // mods go back to their defaults, while vsync, native wide and the field-of-view scale from
    // the configuration survive.
    mod_policies_reset();
    const ModPolicy& p = mod_policy;
    EXPECT_EQ(p.aspect_num, 4u);
    EXPECT_EQ(p.aspect_den, 3u);
    EXPECT_TRUE(p.bezel.empty());
    // -1 stands for no choice by a mod. It has to differ from 0, which is a real choice: the (0,
    // 4) set above selects the instant budget.
    EXPECT_EQ(mod_disc_speed_divisor(), -1);
    EXPECT_EQ(p.range_num, 16u);
    EXPECT_EQ(p.renderer, 1u) << "the bezel's renderer choice stays: it is the renderer in force";
    EXPECT_EQ(p.vsync, 2);
    EXPECT_EQ(p.native_wide, 1u);
    EXPECT_EQ(p.fov_scale, 1.25);
    power_on();
}

// The engine state is followed through the whole start: held at 4:3 before the game runs, still
// held once it has started, released by the frontend, and after that touched only when the policy
// has changed.
TEST(ModPolicy, DisplayApplyWaitsForTheGameAndReachesTheEngineOnlyOnChange) {
    power_on();
    CaptureStdout();
    ASSERT_TRUE(mod_set_display_aspect(16, 9, false));
    GetCapturedStdout();
    EXPECT_EQ(ws_state.mode, 0) << "before the game has started the display stays 4:3";
    EXPECT_EQ(ws_state.aspect_num, 4);
    EXPECT_EQ(ws_state.aspect_den, 3);
    // An explicit apply does not get round the hold either; the chosen 16:9 stays in the policy
    // and waits.
    mod_display_policy_apply();
    EXPECT_EQ(ws_state.aspect_num, 4);

    game_started_set(true);
    // The started flag alone releases nothing. Two conditions are needed, the game having started
    // and the hold having been ended, and this apply meets only the first.
    mod_display_policy_apply();
    EXPECT_EQ(ws_state.mode, 0) << "the hold lasts until the frontend ends it";
    EXPECT_TRUE(mod_display_policy_end_hold());   // the first frame after the start
    EXPECT_FALSE(mod_display_policy_end_hold()) << "the hold ends once";
    // The aspect was set long before this call and has not been set again, so the policy must have
    // remembered that it still owed the engine a change.
    mod_display_policy_apply();
    EXPECT_EQ(ws_state.mode, 1);
    EXPECT_EQ(ws_state.aspect_num, 16);
    EXPECT_EQ(ws_state.aspect_den, 9);

    // 7 is a marker that none of the applies in this test produces, so it survives only if the
    // engine was not called.
    ws_state.mode = 7;   // a second apply with nothing changed must not reach the engine
    mod_display_policy_apply();
    EXPECT_EQ(ws_state.mode, 7);

    // The setter applies by itself, with no separate call, and overwrites the marker. The 16:9
    // picture moves from mode 1 to mode 2 because native wide is now on.
    mod_set_native_wide(true);   // a setter asks for the apply again
    EXPECT_EQ(ws_state.mode, 2);

    CaptureStdout();
    ASSERT_TRUE(mod_set_display_aspect(4, 3, false));
    GetCapturedStdout();
    // Native wide is still on from the step above, yet the mode is 0: an aspect of exactly 4:3
    // takes precedence over it.
    EXPECT_EQ(ws_state.mode, 0) << "exactly 4:3 is mode 0";

    power_on();
    game_started_set(true);
    ws_set_pass_only(true);
    CaptureStdout();
    ASSERT_TRUE(mod_set_display_aspect(16, 9, false));
    GetCapturedStdout();
    EXPECT_EQ(ws_state.mode, 0) << "pass-only widening squashes nothing";
    // Switched off by hand, so that the flag does not carry over into later tests.
    ws_set_pass_only(false);
    power_on();
}

// The title's sprite anchor and HUD sprite squash, configured at start-up, go with every display
// aspect the policy hands the engine: the 4:3 of the pre-game hold and the chosen one after it.
TEST(ModPolicy, DisplayApplyHandsTheTitlesViewValuesToTheEngine) {
    power_on();
    // The last two values are the sprite anchor address and the HUD sprite squash, which the
    // engine state must show unchanged below.
    mod_policy_configure(ModPolicyStartup{1, 1, false, 0, 0, 16.0, 16.0, 0, 1.0, false, false, 0x800A1230, 1});
    game_started_set(false);
    // The game has not started, so this apply hands over the held 4:3, and the two view values
    // have to travel with it.
    mod_display_policy_apply();
    EXPECT_EQ(ws_state.sprite_anchor_addr, 0x800A1230u);
    EXPECT_EQ(ws_state.hud_sprite_squash, 1u);
    // Cleared so that the second check proves a fresh write; otherwise the address left by the
    // first apply would satisfy it.
    ws_state.sprite_anchor_addr = 0;
    game_started_set(true);
    mod_display_policy_end_hold();
    CaptureStdout();
    // The hold has ended, so the setter reaches the engine directly and no explicit apply follows.
    ASSERT_TRUE(mod_set_display_aspect(16, 9, false));
    GetCapturedStdout();
    EXPECT_EQ(ws_state.mode, 1);
    EXPECT_EQ(ws_state.sprite_anchor_addr, 0x800A1230u);
    EXPECT_EQ(ws_state.hud_sprite_squash, 1u);
    game_started_set(false);
    power_on();
}

bool presenter_exists() { return true; }
int presenter_scale() { return 2; }
// These keep the last size handed to presenter_set, so a later unwanted call would overwrite the
// expected one and be noticed.
int logical_w = 0, logical_h = 0;
void presenter_set(int w, int h) {
    logical_w = w;
    logical_h = h;
}

// The game has not started here, so the hold on the engine's aspect does not delay the
// letterboxing of the window.
TEST(ModPolicy, FixedAspectLetterboxesTheWindowRenderer) {
    power_on();
    // The presenter lives on this test's stack and is registered by address. It is therefore
    // unregistered with a null pointer before the test returns.
    const ModWindowPresenter presenter{presenter_exists, presenter_scale, presenter_set};
    mod_policy_set_window_presenter(&presenter);
    CaptureStdout();
    ASSERT_TRUE(mod_set_display_aspect(16, 9, false));
    EXPECT_FALSE(mod_set_display_aspect(3, 4, false));
    ASSERT_TRUE(mod_select_display_aspect(21, 9));   // selects only: the renderer keeps 16:9
    GetCapturedStdout();
    // The height is fixed at 960 and the width follows from the aspect in integer arithmetic: 16 *
    // 960 / 9 = 15360 / 9, which drops its fraction and gives 1706. Had the 21:9 selection reached
    // the renderer, the width would be 2240.
    EXPECT_EQ(logical_w, 16 * 960 / 9);
    EXPECT_EQ(logical_h, 960);
    EXPECT_EQ(mod_policy.logical_width, 1706);
    mod_policy_set_window_presenter(nullptr);
    power_on();
}

TEST(ModPolicy, FieldOfViewRatioFollowsTheConfiguredScale) {
    struct Case {
        double scale;
        uint32_t h, expect;   // H after the ratio
    };
    const Case cases[] = {
        {1.25, 1000, 800},   // 1000:1250
        {1.0, 1000, 1000},   // 1:1
        {0.0, 1000, 1000},   // not positive: 1:1
        {0.0001, 10, 10000}, // 1000:max(1, 0)
    };
    for (const Case& c : cases) {
        // Puts the ratio back to 1:1, so the rows that expect an unchanged H start from a neutral
        // GTE and not from the ratio of the previous row.
        power_on();
        ModPolicyStartup s{1, 1, false, 0, 0, 16.0, 16.0, 0, c.scale, false, false, 0, 0};
        mod_policy_configure(s);
        // The game has not started, yet the ratio must reach the GTE: the hold covers the display
        // aspect, not the field of view.
        mod_display_policy_apply();
        EXPECT_EQ(gte_fov_distance(c.h), c.expect) << c.scale;
    }
    power_on();
}

}  // namespace
