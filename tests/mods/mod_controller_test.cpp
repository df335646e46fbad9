// The per-player sampler over a controller-source table: which callbacks it calls, in what
// order, and how a mod state merges with the host pad.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_controller.h"

namespace {

std::string trace;
bool host_has_pad = true;
int mod_delivers = 0;       // 0 nothing, 1 a state, 2 a neutral request
uint32_t suppressed_answer = 0;

uint32_t t_suppressed(uint64_t, int, PadReport*) { return suppressed_answer; }
int t_read(uint64_t, int, PadReport* r, uint32_t) {
    trace += "read ";
    if (!host_has_pad) return 0;
    *r = PadReport{0xFFFE, {1, 2, 3, 4}, 1, 1};   // Select held
    return 1;
}
int t_mod(uint64_t, int, ModControllerState* s, uint32_t* neutral) {
    if (!mod_delivers) return 0;
    *s = ModControllerState{28, 0xBFFF, 10, 20, 30, 40, 1};   // Cross
    *neutral = mod_delivers == 2;
    return 1;
}
void t_neutral(uint64_t, int, PadReport* r) {
    trace += "neutral ";
    *r = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
}
void t_with_input(uint64_t, int, const ModControllerState*, uint32_t, PadReport* r) {
    trace += "with_input ";
    r->present = 1;
}
void t_notify(uint64_t) { trace += "notify "; }
void t_report(uint64_t, int, int, uint16_t, uint8_t*, uint8_t*) { trace += "report "; }

ControllerSourceOps table() {
    ControllerSourceOps ops{};
    ops.forced_buttons = 0xFFFF;
    ops.input_suppressed = t_suppressed;
    ops.read_pad = t_read;
    ops.mod_source = t_mod;
    ops.neutral_pad = t_neutral;
    ops.read_pad_with_input = t_with_input;
    ops.notify_sampled = t_notify;
    ops.pad_report = t_report;
    return ops;
}

TEST(ControllerSource, SamplerCallsTheTableInItsOrder) {
    const struct {
        int player, mod;
        bool host;
        uint32_t suppressed;
        int result;
        const char* trace;
        uint16_t buttons;
    } cases[] = {
        {0, 0, true, 0, 1, "read report ", 0xFFFE},
        {1, 0, true, 0, 1, "read ", 0xFFFE},                       // only player 1 reports
        {0, 0, true, 1, 1, "read notify ", 0xFFFE},                // suppressed: no report
        {0, 0, false, 0, 0, "read notify ", 0xFFFF},               // no pad
        {1, 0, false, 0, 0, "read ", 0xFFFF},
        {0, 2, true, 0, 1, "neutral notify ", 0xFFFF},             // a neutral request
        {0, 1, true, 0, 1, "read with_input report ", 0xBFFE},     // mod AND host
        {0, 1, false, 0, 1, "read with_input report ", 0xBFFF},    // mod alone
    };
    for (const auto& c : cases) {
        trace.clear();
        host_has_pad = c.host;
        mod_delivers = c.mod;
        suppressed_answer = c.suppressed;
        PadReport r{};
        EXPECT_EQ(controller_source_sample_pad(table(), c.player, &r), c.result) << c.trace;
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(r.buttons, c.buttons) << c.trace;
    }
}

uint32_t two(const ControllerPolicyQuery*) { return 2; }

TEST(ControllerSource, PoliciesAndOverridesAreCheckedWhenSet) {
    mod_controller_reset();
    EXPECT_EQ(controller_policy(0), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mod_set_controller_policy(2, two, 1, 0), 0);
    EXPECT_EQ(mod_set_controller_policy(0, two, 3, 0), 0);
    EXPECT_EQ(mod_set_controller_mode(0, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mod_set_controller_policy(1, two, 2, 1), 1);
    ASSERT_NE(controller_policy(1), nullptr);
    EXPECT_EQ(controller_policy(1)->dualshock, 1);
    EXPECT_EQ(mod_set_controller_mode(0, 2), 1);
    EXPECT_EQ(controller_mode_override(0), 2);
    EXPECT_EQ(controller_mode_override(1), -1);
    EXPECT_EQ(mod_pad_transform_type(0), -1) << "no transform is built";
    mod_controller_reset();
}

}  // namespace
