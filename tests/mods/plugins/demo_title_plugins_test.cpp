// The demo title's hook, pad transform, HUD tint and disc file plug-ins: what their options turn
// into, and what their activation from a plan leaves in the mod runtime (the hook at the HUD
// routine, the transform on player 1, no appended sectors without the package's own).
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_controller.h"
#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_plugin_plan_testlib.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/plugins/demo_disc_file.h"
#include "mods/plugins/demo_hud_tint.h"
#include "mods/plugins/demo_score_bonus.h"
#include "mods/plugins/demo_turbo.h"

using namespace TanveliskV4;

TEST(DemoTurbo, AHeldButtonIsReleasedInTheOffHalfOfEachPeriod) {
    struct Case {
        uint32_t buttons, period;
        uint64_t frame;
        uint32_t out;
    };
    const uint32_t cross = 0x4000, held = 0xFFFF & ~cross;
    const Case cases[] = {
        {held, 4, 0, held},            {held, 4, 1, held},             // on half: pressed
        {held, 4, 2, 0xFFFF},          {held, 4, 3, 0xFFFF},           // off half: released
        {held, 4, 4, held},                                            // next period
        {held, 8, 3, held},            {held, 8, 4, 0xFFFF},           {held, 8, 7, 0xFFFF},
        {held, 0, 1, 0xFFFF},          {held, 1, 0, held},             // below 2: every other frame
        {0xFFFF, 4, 2, 0xFFFF},                                        // not held: untouched
        {held & ~0x0010u, 4, 3, 0xFFFF & ~0x0010u},                    // other buttons kept as they are
    };
    for (const Case& c : cases)
        EXPECT_EQ(demo_turbo_buttons(c.buttons, cross, c.period, c.frame), c.out)
            << "buttons 0x" << std::hex << c.buttons << std::dec << " period " << c.period << " frame " << c.frame;
}

TEST(DemoTurbo, ButtonNamesAreThePadWordBits) {
    const std::pair<const char*, uint32_t> cases[] = {{"cross", 0x4000}, {"circle", 0x2000}, {"square", 0x8000},
                                                      {"triangle", 0x1000}, {"l1", 0x0400},   {"r1", 0x0800},
                                                      {"Cross", 0},        {"start", 0},      {"", 0},
                                                      {nullptr, 0}};
    for (const auto& [name, mask] : cases) EXPECT_EQ(demo_turbo_button_mask(name), mask) << (name ? name : "(null)");
}

// Activated from a plan, the transform serves player 1 with a digital pad and makes a held
// Cross come and go with the frame count.
TEST(DemoTurbo, ActivationInstallsTheTransformOnPlayerOne) {
    plugin_plan_reset();
    mod_pad_transforms_clear();
    mod_plugin_register_activate("demo.turbo", demo_turbo_activate);
    plugin_plan_install({{"demo.turbo", "demo.turbo", "turbo"}},
                        {{"demo.turbo/turbo/button", "circle"}, {"demo.turbo/turbo/period", "2"}});
    testing::internal::CaptureStdout();
    mod_plugins_activate();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("tanvelisk: demo.turbo: turbo on circle every 2 frames"),
              std::string::npos);
    EXPECT_EQ(mod_pad_transform_type(0), 0u);
    EXPECT_EQ(mod_pad_transform_type(1), 0xFFFFFFFFu);
    const uint32_t held = 0xFFFF & ~0x2000u;
    const ModPadInput input{44, 0, held, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0};
    ModPadFrame out{};
    const uint64_t saved = mod_frame_count;
    mod_frame_count = 10;
    ASSERT_TRUE(mod_pad_transform_apply(0, &input, nullptr, &out));
    EXPECT_EQ(out.buttons, held);
    mod_frame_count = 11;
    ASSERT_TRUE(mod_pad_transform_apply(0, &input, nullptr, &out));
    EXPECT_EQ(out.buttons, 0xFFFFu);
    mod_frame_count = saved;
    mod_pad_transforms_clear();
    plugin_plan_reset();
}

TEST(DemoHudTint, ColourNamesAndThePalette) {
    const std::pair<const char*, uint16_t> cases[] = {{"red", 0x001F},  {"green", 0x03E0}, {"blue", 0x7C00},
                                                      {"gold", 0x02BF}, {"Red", 0},        {nullptr, 0}};
    for (const auto& [name, colour] : cases) EXPECT_EQ(demo_hud_tint_colour(name), colour) << (name ? name : "(null)");
    uint16_t palette[kDemoFontClutEntries];
    demo_hud_tint_palette(0x7C00, palette);
    EXPECT_EQ(palette[0], 0) << "the glyph background stays transparent";
    for (uint32_t i = 1; i < kDemoFontClutEntries; ++i) EXPECT_EQ(palette[i], 0x7C00) << i;
}

// The score bonus hooks the routine its option names; without one it hooks nothing and says so.
TEST(DemoScoreBonus, ActivationHooksTheNamedRoutine) {
    struct Case {
        const char* routine;
        uint32_t hooks;
        const char* line;
    };
    const Case cases[] = {
        {"2147558912", 1, "tanvelisk: demo.score-bonus: +250 on the HUD score (hook at 0x80012600)"},
        {nullptr, 0, "tanvelisk: demo.score-bonus: no hook at the HUD routine 0x00000000"},
        {"0x80012600", 0, "tanvelisk: demo.score-bonus: no hook at the HUD routine 0x00000000"},   // not decimal
    };
    for (const Case& c : cases) {
        plugin_plan_reset();
        mod_plugin_register_activate("demo.score-bonus", demo_score_bonus_activate);
        std::map<std::string, std::string> options = {{"demo.score-bonus/score-bonus/bonus", "250"}};
        if (c.routine) options["demo.score-bonus/score-bonus/routine"] = c.routine;
        plugin_plan_install({{"demo.score-bonus", "demo.score-bonus", "score-bonus"}}, options);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_plugins_activate();
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.line), std::string::npos) << (c.routine ? c.routine : "(none)") << ": " << out;
        EXPECT_EQ(mod_function_hook_total(), c.hooks) << (c.routine ? c.routine : "(none)");
        // A second activation in the same run finds its hook in place.
        if (c.hooks) {
            testing::internal::CaptureStdout();
            mod_plugins_activate();
            EXPECT_NE(testing::internal::GetCapturedStdout().find(c.line), std::string::npos);
            EXPECT_EQ(mod_function_hook_total(), 1u);
        }
    }
    plugin_plan_reset();
}

// Without the package's sectors chosen, the disc file plug-in appends nothing and says what is
// missing; the disc keeps its own tracks.
TEST(DemoDiscFile, ActivationWithoutItsSectorsAppendsNothing) {
    plugin_plan_reset();
    mod_plugin_register_activate("demo.disc-file", demo_disc_file_activate);
    plugin_plan_install({{"demo.disc-file", "demo.disc-file", "disc-file"}}, {{"demo.disc-file/disc-file/lba", "668"}});
    testing::internal::CaptureStderr();
    mod_plugins_activate();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tanvelisk: demo.disc-file: no sectors to append (select the package's sectors file)"),
              std::string::npos)
        << err;
    EXPECT_TRUE(mod_runtime().data_extents.empty());
    EXPECT_EQ(mod_runtime().appended_track_start, 0u);
    plugin_plan_reset();
}
