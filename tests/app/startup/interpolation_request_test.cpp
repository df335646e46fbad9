// Temporal interpolation as a run asks for it: the settings (the environment switch leaves its
// value there) and, over them, a mod's rate, blend mode and source.
#include "app/startup/host_bringup.h"
#include "app/startup/runtime_settings.h"
#include "mods/mod_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(InterpolationRequest, ModPolicyOverridesTheSettings) {
    struct Case {
        bool setting_on;
        int32_t setting_fps;
        int mod_rate;            // -1: the mod sets no rate
        int mod_blend, mod_source;   // -1: not set
        bool on;
        double present_hz;
        int mode, source;
    };
    static const Case cases[] = {
        {false, 0, -1, -1, -1, false, 0, 0, 0},        // nothing asked
        {true, 120, -1, -1, -1, true, 120, 0, 0},      // the environment switch / settings alone
        {false, 0, 144, -1, -1, true, 144, 0, 0},      // a mod's rate switches it on
        {true, 120, 0, -1, -1, true, 0, 0, 0},         // a mod's display-refresh rate replaces the setting's
        {false, 0, 90, 2, 1, true, 90, 2, 1},          // blend and source follow the mod
        {true, 120, -1, 1, -1, true, 120, 1, 0},       // a blend alone keeps the settings' rate
        {false, 0, -1, 1, 1, false, 0, 1, 1},          // blend and source without a rate do not switch it on
    };
    for (const Case& c : cases) {
        mod_policy_power_on();
        runtime_settings.frame_interpolation = c.setting_on;
        runtime_settings.frame_interpolation_fps = c.setting_fps;
        testing::internal::CaptureStdout();
        if (c.mod_rate >= 0) ASSERT_TRUE(mod_set_interpolation_rate(uint32_t(c.mod_rate)));
        if (c.mod_blend >= 0) ASSERT_TRUE(mod_set_interpolation_blend(uint32_t(c.mod_blend)));
        if (c.mod_source >= 0) ASSERT_TRUE(mod_set_interpolation_source(uint32_t(c.mod_source)));
        testing::internal::GetCapturedStdout();
        const InterpolationRequest r = interpolation_request();
        SCOPED_TRACE(testing::Message() << "setting " << c.setting_on << "/" << c.setting_fps << " mod rate "
                                        << c.mod_rate << " blend " << c.mod_blend << " source " << c.mod_source);
        EXPECT_EQ(r.on, c.on);
        EXPECT_DOUBLE_EQ(r.present_hz, c.present_hz);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.source, c.source);
    }
    mod_policy_power_on();
    runtime_settings.frame_interpolation = false;
    runtime_settings.frame_interpolation_fps = 0;
}

}  // namespace
