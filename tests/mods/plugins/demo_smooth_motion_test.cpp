// The demo title's smooth-motion plug-in: its options as choices, and its activation from a plan
// into the mod policy's frame interpolation.
#include "mods/plugins/demo_smooth_motion.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mods/mod_plugin_plan_testlib.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugins.h"
#include "mods/mod_policy.h"

using namespace TanveliskV4;

TEST(DemoSmoothMotion, OptionTextsBecomeChoices) {
    struct Case {
        const char *rate, *blend;
        uint32_t want_rate, want_blend;
    };
    const Case cases[] = {
        {nullptr, nullptr, 120, 0},        // every default
        {"240", "adaptive", 240, 1},
        {"display", "linear", 0, 0},       // the display's refresh
        {"60", "hold", 120, 0},            // values the package does not offer keep the defaults
        {"", "Adaptive", 120, 0},
    };
    for (const Case& c : cases) {
        const DemoSmoothMotionChoice d = demo_smooth_motion_choice(c.rate, c.blend);
        const std::string row = std::string(c.rate ? c.rate : "(none)") + " / " + (c.blend ? c.blend : "(none)");
        EXPECT_EQ(d.rate, c.want_rate) << row;
        EXPECT_EQ(d.blend, c.want_blend) << row;
    }
}

// Activation switches interpolation on in the policy, at the chosen rate and blend, with the
// setters' own lines.
TEST(DemoSmoothMotion, ActivationSetsTheInterpolationPolicy) {
    plugin_plan_reset();
    mod_plugin_register_activate("demo.smooth-motion", demo_smooth_motion_activate);
    mod_policy_power_on();
    plugin_plan_install({{"demo.smooth-motion", "demo.smooth-motion", "smooth-motion"}},
                        {{"demo.smooth-motion/smooth-motion/rate", "240"},
                         {"demo.smooth-motion/smooth-motion/blend", "adaptive"}});
    testing::internal::CaptureStdout();
    mod_plugins_activate();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(mod_policy.interpolation);
    EXPECT_EQ(mod_policy.interpolation_rate, 240u);
    EXPECT_EQ(mod_policy.interpolation_blend, 1u);
    EXPECT_EQ(mod_policy.vsync, 0);
    EXPECT_NE(out.find("tanvelisk: mod selected presentation-only temporal blending at 240 presents/s"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("tanvelisk: frame-interpolation blend = motion-adaptive clarity"), std::string::npos) << out;
    mod_policy_power_on();
    plugin_plan_reset();
}
