// The frame-pass planner: budget switch, positions, slot cap, cost estimator and its probes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "app/startup/render_mod_wiring.h"
#include "render/passes/pass_planner.h"
#include "mods/mod_policy.h"
#include "render/passes/pass_generations.h"
#include "render/present/present_log.h"
#include "render/passes/render_pass_checkpoint.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "render/present/presentation.h"
#include "render/passes/render_pass_diag.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_run.h"
#include "runtime/core/interp_testlib.h"

namespace {

constexpr double MS = 1e6;   // performance-counter ticks per millisecond (1 GHz counter)

// Shared with fake_cadence, which copies it out on each read, so a test changes the planner's view
// by editing this record.
PassCadence cadence;
void fake_cadence(PassCadence* out) { *out = cadence; }

// 0 means passes are available; a nonzero result, as from refused_mode below, means they are not.
int32_t ready(int32_t) { return 0; }
int32_t begin_ok(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 1; }
int32_t end_ok(int32_t, uint32_t, int32_t) { return 1; }
int32_t verify_ok() { return 1; }
uint64_t no_leaks() { return 0; }
void no_diag(PassGlDiag* out) { *out = PassGlDiag{}; }

class PassPlanner : public testing::Test {
protected:
    void SetUp() override {
        interp_test_power_on();
        render_mod_wiring_install();   // the blend switch goes to the mod policy
        render_pass_reset();
        render_pass_gl_ops = RenderPassGlOps{ready, begin_ok, end_ok, verify_ok, no_leaks, no_diag};
        // 60 Hz guest, 240 Hz presents, the first half a period after the frame's end.
        cadence = PassCadence{1000 * MS, 1000 * MS + 2.0833 * MS, 4.1667 * MS, 60, 320, 240, 0, 0};
        pass_cadence_read = fake_cadence;
        unsetenv("PSX_RENDER_PASS_BUDGET");
        pass_planner_reset();
    }
    void TearDown() override {
        unsetenv("PSX_RENDER_PASS_BUDGET");
        pass_cadence_read = pass_cadence_read_default;
        render_pass_gl_ops_default();
        pass_planner_reset();
        render_pass_reset();
    }
    // One guest frame: presents took present_ms since the last plan, then the plan.
    uint32_t plan(double present_ms, uint32_t* wanted = nullptr, uint32_t frames = 1) {
        // The planner gives nothing when this counter has not moved since its last plan, so each
        // simulated frame advances it.
        cadence.cadence_runs++;
        pass_note_present_time(uint64_t(present_ms * MS));
        uint32_t w = 0;
        const uint32_t n = pass_plan(frames, 0, positions, PASS_PLAN_MAX, &w);
        if (wanted) *wanted = w;
        return n;
    }
    uint32_t positions[PASS_PLAN_MAX] = {};
};

// The accepted range is 5 to 100, both included. Anything else falls back to 80, and so does
// "50x": trailing text makes the whole value invalid, it is not read as 50.
TEST_F(PassPlanner, TheBudgetSwitchTakesFiveToAHundredPercent) {
    struct Case {
        const char* value;
        uint32_t percent;
    } cases[] = {{"4", 80}, {"101", 80}, {"5", 5}, {"100", 100}, {"50x", 80}, {"", 80}};
    for (const Case& c : cases) {
        setenv("PSX_RENDER_PASS_BUDGET", c.value, 1);
        pass_planner_reset();
        EXPECT_EQ(pass_budget_percent(), c.percent) << c.value;
    }
    // (10 + 5) x 0.8 = 12.
    EXPECT_DOUBLE_EQ(pass_budget_ticks(10, 5, 100, 0.8), 12);
    // The negative time counts as 0 and the factor 2 as 1, which leaves 5.
    EXPECT_DOUBLE_EQ(pass_budget_ticks(-10, 5, 100, 2), 5);
    // 500 x 0.8 = 400 is cut to the period of 100. The limit applies after the factor; the other
    // way round would give 80.
    EXPECT_DOUBLE_EQ(pass_budget_ticks(500, 0, 100, 0.8), 100);
    EXPECT_DOUBLE_EQ(pass_budget_ticks(10, 5, 0, 0.8), 0);
}

TEST_F(PassPlanner, PositionsSpreadOverTheCandidates) {
    // Presents at 0.1, 0.3, 0.5, 0.7 and 0.9 of the frame.
    PassPlanInput in{100, 200, 0, 1000, 0, -1, 16};
    // Positions are in 1/65536 of the frame, rounded: 0.3 x 65536 = 19660.8 gives 19661. When max
    // is below the five candidates, the chosen indexes fit (2i + 1) x 5 / (2 x max) rounded down:
    // for max 2 that is 5/4 = 1 and 15/4 = 3, so the picks are centred and do not bunch at the
    // start.
    struct Case {
        uint32_t max;
        std::vector<uint32_t> want;
    } cases[] = {
        {2, {19661, 45875}},                      // indexes 1 and 3
        {4, {6554, 19661, 45875, 58982}},         // indexes 0, 1, 3 and 4
        {5, {6554, 19661, 32768, 45875, 58982}},  // every one
    };
    for (const Case& c : cases) {
        in.max = c.max;
        uint32_t out[16] = {}, candidates = 0;
        const uint32_t n = pass_plan_positions(in, out, &candidates);
        EXPECT_EQ(candidates, 5u);
        ASSERT_EQ(n, c.want.size()) << "max " << c.max;
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i], c.want[i]) << "max " << c.max << " #" << i;
    }
    // A present at the base time is no candidate; one within 1/64 of the span is skipped.
    uint32_t out[16], candidates = 0;
    PassPlanInput at_base{0, 200, 0, 1000, 0, -1, 16};
    // Presents fall at 0, 200, 400, 600, 800 and 1000 of a span of 1000. Both ends drop out,
    // leaving four, the first at 0.2 x 65536 = 13107.
    EXPECT_EQ(pass_plan_positions(at_base, out, &candidates), 4u);
    EXPECT_EQ(out[0], 13107u);
    PassPlanInput near_base{10, 200, 0, 1000, 0, -1, 16};
    // 10 of 1000 is 0.01, below 1/64 (about 0.0156), so the first position becomes 210.
    EXPECT_EQ(pass_plan_positions(near_base, out, &candidates), 4u);
    EXPECT_EQ(candidates, 4u);
    EXPECT_EQ(out[0], 13763u);   // 0.21
    // The budget over the cost bounds the count; no cost and a positive budget allow one.
    PassPlanInput costed{100, 200, 0, 1000, 30, 100, 16};
    // 100 / 30 allows three whole passes. The inputs above had a budget of -1, which sets no
    // limit.
    EXPECT_EQ(pass_plan_positions(costed, out, &candidates), 3u);
    costed.cost = 0;
    EXPECT_EQ(pass_plan_positions(costed, out, &candidates), 1u);
    costed.budget = 0;
    EXPECT_EQ(pass_plan_positions(costed, out, &candidates), 0u);
    // Candidates are counted before the budget cuts them, so the caller still learns that five
    // were wanted when none is planned.
    EXPECT_EQ(candidates, 5u);
}

TEST_F(PassPlanner, TheCaptureSizeCapsThePassesPerFrame) {
    struct Case {
        int32_t w, h;
        // 320 x 240 gives 4 because 240 Hz presents over a 60 Hz guest want four positions, not
        // because of the slot cap. At 3000 x 3000 the cap is two images, one of them the base,
        // which leaves one pass.
        uint32_t most;
    } cases[] = {{320, 240, 4}, {3000, 3000, 1}, {8000, 8000, 0}};
    for (const Case& c : cases) {
        pass_planner_reset();
        cadence.capture_w = c.w, cadence.capture_h = c.h;
        // A generous budget and a known cheap cost: only the cap limits.
        for (int i = 0; i < 3; ++i) pass_note_cost(uint64_t(0.1 * MS));
        EXPECT_EQ(plan(20), c.most) << c.w;
    }
}

// An estimate needs three measured passes. Until then one pass per frame is planned to gather
// them, however many are wanted.
TEST_F(PassPlanner, WithoutAnEstimateOnePassPerFrameUntilThreeAreMeasured) {
    for (int frame = 0; frame < 3; ++frame) {
        uint32_t wanted = 0;
        EXPECT_EQ(plan(10, &wanted), 1u) << "frame " << frame;
        EXPECT_EQ(wanted, 4u);
        pass_note_cost(uint64_t(1 * MS));
    }
    EXPECT_EQ(pass_cost_us(), 1000u);
    // Four passes of 1 ms take 4 ms of the 8 ms budget, so all four wanted fit.
    EXPECT_EQ(plan(10), 4u) << "1 ms passes within the budget of 10 x 0.8 ms";
    PassPlanStats s{};
    pass_plan_stats(&s);
    EXPECT_EQ(s.plans, 4u);
    // This is the number from the latest plan, not a sum: the four plans made 1 + 1 + 1 + 4 = 7
    // passes, while plans counts all four calls.
    EXPECT_EQ(s.planned, 4u);
    EXPECT_NEAR(s.cost_ms, 1.0, 1e-9);
    // No present time and no pass time: no credit.
    EXPECT_EQ(plan(0), 0u);
    pass_plan_stats(&s);
    EXPECT_EQ(s.zero_credit_refusals, 1u);
    // No cadence run since the last plan: nothing.
    uint32_t w = 0;
    // Calls pass_plan directly because the plan helper would advance cadence_runs.
    EXPECT_EQ(pass_plan(1, 0, positions, PASS_PLAN_MAX, &w), 0u);
}

TEST_F(PassPlanner, APassCostCountsInThePresentTimingWhileAccounted) {
    PresentTimingStats before{}, after{};
    present_stats_get(&before);
    pass_note_cost(7);
    present_timing_accounting(true);
    pass_note_cost(5);
    present_timing_accounting(false);
    present_stats_get(&after);
    // Compares the difference, as the totals may hold time from earlier tests. The 7 noted outside
    // accounting is left out here but still counts as a note below.
    EXPECT_EQ(after.pass_cost_ticks - before.pass_cost_ticks, 5u);
    EXPECT_EQ(pass_cost_notes(), 2u);
}

TEST_F(PassPlanner, APassThatMadeTexturesIsNotTimed) {
    render_pass_gl_power_on();
    pass_note_texture_creation();
    for (int i = 0; i < 3; ++i) pass_note_cost(uint64_t(5 * MS));
    // Three samples would normally make an estimate, so 0 shows they were dropped. The second
    // power-on clears the texture note, and the same three samples then count.
    EXPECT_EQ(pass_cost_us(), 0u);
    render_pass_gl_power_on();
    for (int i = 0; i < 3; ++i) pass_note_cost(uint64_t(5 * MS));
    EXPECT_EQ(pass_cost_us(), 5000u);
}

// The routine the service runs for a pass. 0x80010000 is the cached MIPS address of physical
// 0x00010000, where the test loads its guest program.
int32_t store_routine(CpuContext* cpu, void*, uint32_t) {
    bios_dispatch(cpu, 0x80010000, 0);
    return 1;
}
int32_t refused_mode(int32_t) { return 2; }

TEST_F(PassPlanner, TheServiceRunsThePlannedPassesAndSwitchesTheBlendOnAChange) {
    mod_policy_power_on();
    gpu_state_blob_reset();
    render_pass_checkpoint_reset();
    load_guest("pass_store.bin", 0x00010000);
    FramePassServiceRequest req{20, 1, 0, 0, 0, 320, 240};
    cadence.cadence_runs++;
    pass_note_present_time(uint64_t(10 * MS));
    EXPECT_EQ(frame_pass_service(&g_cpu, &req, store_routine, nullptr), 1) << "one pass without an estimate";
    // Passes were already available at power-on, so this first service is no change of
    // availability and must not touch the blend.
    EXPECT_EQ(mod_policy.interpolation_blend, 0u) << "availability did not change: the blend is left alone";
    RenderPassStats st{};
    render_pass_stats_copy(&st);
    EXPECT_EQ(st.plans, 1u);
    EXPECT_EQ(st.planned, 1u);
    EXPECT_EQ(st.wanted, 4u);
    EXPECT_EQ(st.passes, 1u);
    // The backend refuses passes in its mode: change-adaptive blending, nothing planned.
    render_pass_gl_ops.unavailable = refused_mode;
    cadence.cadence_runs++;
    EXPECT_EQ(frame_pass_service(&g_cpu, &req, store_routine, nullptr), 0);
    EXPECT_EQ(mod_policy.interpolation_blend, 1u);
    // A blend chosen in between stays until availability changes again.
    mod_set_interpolation_blend(0);
    // Passes are still refused, so this is no change and the chosen 0 survives.
    EXPECT_EQ(frame_pass_service(&g_cpu, &req, store_routine, nullptr), 0);
    EXPECT_EQ(mod_policy.interpolation_blend, 0u);
    render_pass_gl_ops.unavailable = ready;
    // The wrong size makes the service return 0, yet it still notices that passes are available
    // again and sets the blend to 2.
    req.size = 19;
    EXPECT_EQ(frame_pass_service(&g_cpu, &req, store_routine, nullptr), 0);
    EXPECT_EQ(mod_policy.interpolation_blend, 2u);

    EXPECT_EQ(frame_pass_interpolation_enable(nullptr, nullptr, nullptr, 2), 0) << "flip-shown must be 0 or 1";
    EXPECT_EQ(frame_pass_interpolation_enable(nullptr, nullptr, nullptr, 1), 1);
    EXPECT_EQ(mod_policy.interpolation_source, 1u);
    EXPECT_EQ(mod_policy.interpolation_rate, 0u);
    EXPECT_EQ(pass_flip_shown(), 1);
    // The policy is global and TearDown does not reset it, so the test has to do so itself.
    mod_policy_power_on();
    render_pass_checkpoint_reset();
}

TEST_F(PassPlanner, FramesOrOffsetOutOfRangePlanNothing) {
    for (auto [frames, offset] : {std::pair{9u, 0u}, {0u, 0u}, {1u, 9u}}) {
        // A new cadence run and 10 ms of present time would allow a plan, which leaves the range
        // check as the reason for the 0. Such calls are not counted as plans either.
        cadence.cadence_runs++;
        pass_note_present_time(uint64_t(10 * MS));
        EXPECT_EQ(frame_pass_plan(frames, offset, positions, PASS_PLAN_MAX), 0u) << frames << " " << offset;
    }
    RenderPassStats st{};
    render_pass_stats_copy(&st);
    EXPECT_EQ(st.plans, 0u);
}

// Works on an estimator of its own, apart from the planner's. Negative and NaN costs are ignored
// and do not count as samples.
TEST_F(PassPlanner, TheEstimatorTakesTheMedianThenProbesAgain) {
    PassCostEstimator e{};
    pass_cost_sample(&e, -1, 0);
    pass_cost_sample(&e, NAN, 0);
    for (int i = 0; i < 8; ++i) pass_cost_sample(&e, 999, 1);   // up to 8 skipped
    EXPECT_EQ(e.samples, 0u);
    pass_cost_sample(&e, 50, 1);   // the ninth is taken
    pass_cost_sample(&e, 10, 0);
    EXPECT_EQ(pass_cost_estimate(&e), 0) << "two samples";
    pass_cost_sample(&e, 30, 0);
    EXPECT_EQ(pass_cost_estimate(&e), 30) << "median of 50, 10, 30";
    pass_cost_sample(&e, 70, 0);
    // With four samples, 10, 30, 50 and 70, the median is the mean of the middle two: (30 + 50) /
    // 2 = 40.
    EXPECT_EQ(pass_cost_estimate(&e), 40);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(pass_cost_probe_due(&e), 0);
    EXPECT_EQ(pass_cost_probe_due(&e), 1) << "the 30th plan probes";
    // A probe throws the estimate away, so it reads 0 until three new samples are in.
    EXPECT_EQ(pass_cost_estimate(&e), 0);
    for (double v : {40.0, 40.0, 40.0}) pass_cost_sample(&e, v, 0);
    // The new median of 40 is not below the old 40, so the wait before the next probe doubles from
    // 30 plans to 60.
    EXPECT_EQ(e.backoff, 60u) << "the probe found no cheaper cost";
    // A zero average takes the first sample whole. After that a quarter of the difference is
    // added: 8 + (16 - 8) / 4 = 10. A negative sample leaves the average alone.
    EXPECT_EQ(present_cost_average(0, 8), 8);
    EXPECT_EQ(present_cost_average(8, 16), 10);
    EXPECT_EQ(present_cost_average(8, -1), 8);
}

}  // namespace
