// The demo title's widescreen plug-in: its options as choices, and its activation from a plan
// through the mod policy into the widescreen engine.
#include "mods/plugins/demo_widescreen.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mods/mod_plugin_plan_testlib.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugins.h"
#include "mods/mod_policy.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

using namespace TanveliskV4;

namespace {

// Turns option texts into a widescreen choice, then follows that choice from an installed plan
// through mod_policy into ws_state. The choice test is a pure table check, while the two
// activation tests go through process-wide state: the plan, the policy, the engine and the
// game-started flag. They therefore put that state back both before installing a plan and at their
// end, so neither depends on which test ran before it.
struct ChoiceCase {
    const char *aspect, *limit, *native_wide, *hud, *anchor;
    uint32_t num, den;
    bool adaptive, native, squash, in_place;
};
// A null text is an option that was not given. With "adaptive", num and den carry the limit
// instead of a fixed aspect, so a null limit gives 21/9 and "none" gives 0/0, while "none" beside
// "16:9" changes nothing.
const ChoiceCase choice_cases[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, 16, 9, false, false, true, false},   // every default
    {"16:9", "none", "false", "true", "edges", 16, 9, false, false, true, false},     // limit only for adaptive
    {"21:9", nullptr, "true", "false", "in_place", 21, 9, false, true, false, true},
    {"adaptive", nullptr, nullptr, nullptr, nullptr, 21, 9, true, false, true, false},   // default limit
    {"adaptive", "16:9", nullptr, nullptr, nullptr, 16, 9, true, false, true, false},
    {"adaptive", "none", nullptr, nullptr, nullptr, 0, 0, true, false, true, false},     // no upper limit
    {"32:9", "3:4", "yes", "1", "middle", 16, 9, false, false, true, false},              // unknown: defaults
};

}  // namespace

TEST(DemoWidescreen, OptionTextsBecomeChoices) {
    for (const ChoiceCase& c : choice_cases) {
        const DemoWidescreenChoice d = demo_widescreen_choice(c.aspect, c.limit, c.native_wide, c.hud, c.anchor);
        const std::string row = std::string(c.aspect ? c.aspect : "(none)") + " / " + (c.limit ? c.limit : "(none)");
        EXPECT_EQ(d.num, c.num) << row;
        EXPECT_EQ(d.den, c.den) << row;
        EXPECT_EQ(d.adaptive, c.adaptive) << row;
        EXPECT_EQ(d.native_wide, c.native) << row;
        EXPECT_EQ(d.hud_squash, c.squash) << row;
        EXPECT_EQ(d.anchor_in_place, c.in_place) << row;
    }
}

// The plug-in's activation picks the mode through the policy: 4:3 until the game has started,
// then projection squash at the chosen aspect, or the native wide surface.
TEST(DemoWidescreen, ActivationSetsThePolicyAndTheEngineEngagesAtGameEntry) {
    struct Case {
        // Keys have the form package/feature/option. Each case holds exactly one entry, which is
        // why the loop can take the first value as the row's label.
        std::map<std::string, std::string> options;
        int32_t mode;                // once the game runs
        int32_t num, den;            // the engine's aspect once the game runs
        bool adaptive;
    };
    // The adaptive row expects 16:9 in the engine although the choice for "adaptive" defaults to
    // 21:9, because that pair is the upper limit and not the aspect in use.
    const Case cases[] = {
        {{{"demo.widescreen/widescreen/aspect", "16:9"}}, 1, 16, 9, false},
        {{{"demo.widescreen/widescreen/aspect", "21:9"}}, 1, 21, 9, false},
        {{{"demo.widescreen/widescreen/native_wide", "true"}}, 2, 16, 9, false},
        {{{"demo.widescreen/widescreen/aspect", "adaptive"}}, 1, 16, 9, true},
    };
    for (const Case& c : cases) {
        const std::string row = c.options.begin()->second;
        plugin_plan_reset();
        mod_plugin_register_activate("demo.widescreen", demo_widescreen_activate);
        mod_policy_power_on();
        ws_reset();
        // The previous round left the flag true. Unless it is cleared before activation, the mode
        // 0 check below would no longer describe a game that has yet to start.
        game_started_set(false);
        plugin_plan_install({{"demo.widescreen", "demo.widescreen", "widescreen"}}, c.options);
        testing::internal::CaptureStdout();
        mod_plugins_activate();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("tanvelisk: mod selected fixed display aspect"), std::string::npos) << row << out;
        EXPECT_EQ(mod_policy.adaptive, c.adaptive) << row;
        EXPECT_EQ(ws_state.mode, 0) << row << ": the display stays 4:3 before the game starts";
        // Activation alone leaves the mode at 0. The mode and aspect are read after the game is
        // marked as started, the hold is ended and the policy is applied, in that order.
        game_started_set(true);
        mod_display_policy_end_hold();
        mod_display_policy_apply();
        EXPECT_EQ(ws_state.mode, c.mode) << row;
        EXPECT_EQ(ws_state.aspect_num, c.num) << row;
        EXPECT_EQ(ws_state.aspect_den, c.den) << row;
    }
    game_started_set(false);
    mod_policy_power_on();
    ws_reset();
    plugin_plan_reset();
}

TEST(DemoWidescreen, HudOptionsReachTheEngine) {
    plugin_plan_reset();
    mod_plugin_register_activate("demo.widescreen", demo_widescreen_activate);
    mod_policy_power_on();
    ws_reset();
    // Switched on after the resets and before activation, so the false read below must come from
    // the plug-in's "false" option and not from a starting value.
    ws_set_auto_ui_squash(true);   // what the demo's game.toml asks for
    plugin_plan_install({{"demo.widescreen", "demo.widescreen", "widescreen"}},
                        {{"demo.widescreen/widescreen/hud_squash", "false"},
                         {"demo.widescreen/widescreen/sprite_anchor", "in_place"}});
    testing::internal::CaptureStdout();
    mod_plugins_activate();
    // The text is not needed, but the capture has to be ended: GoogleTest allows one stdout
    // capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ws_auto_ui_squash());
    EXPECT_TRUE(ws_auto_ui_in_place());
    mod_policy_power_on();
    ws_reset();
    plugin_plan_reset();
}
