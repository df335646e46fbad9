// The main-thread dynamic-resolution governor on a scripted clock: windows of 25 frames of a
// 50 Hz guest (0.5 s), each with a chosen load and number of late frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "app/frontend/dynres.h"

namespace {

constexpr double kPeriod = 0.02;

struct Clock {
    double now = 100.0;
};

// One frame: busy for load x period; a late frame takes 1.2 periods.
int frame(Clock& c, double load, bool late) {
    const double frame_s = late ? 1.2 * kPeriod : kPeriod;
    c.now += frame_s;
    const DynresFrameSample s{kPeriod, frame_s, load * kPeriod, 0};
    return dynres_governor_frame(c.now, &s);
}

// One window (25 frames, the late ones first); answers the level after it.
int window(Clock& c, double load, int late) {
    int level = 0;
    for (int i = 0; i < 25; ++i) level = frame(c, load, i < late);
    return level;
}

// Frames of windows with the given load and late frames until the level changes (or max_s
// passes); the clock then shows the time of the change.
int until_change(Clock& c, double load, int late, double max_s) {
    const int from = dynres_gov.level;
    const double end = c.now + max_s;
    for (int i = 0; c.now < end; ++i)
        if (frame(c, load, i % 25 < late) != from) break;
    return dynres_gov.level;
}

void start(int floor, int ceiling, int level) { dynres_governor_init(&dynres_gov, nullptr, floor, ceiling, level); }

TEST(DynresGovernor, InitLimitsTheRangeAndStartsFromTheParameters) {
    struct Case { int floor, ceiling, start, want_floor, want_ceiling, want_level; };
    const Case cases[] = {
        {2, 4, 4, 2, 4, 4}, {0, 40, 50, 1, 32, 32}, {5, 3, 1, 3, 3, 3}, {-3, 0, 0, 1, 1, 1}, {2, 6, 1, 2, 6, 2},
    };
    for (const Case& c : cases) {
        start(c.floor, c.ceiling, c.start);
        EXPECT_EQ(dynres_gov.floor, c.want_floor) << c.floor << ".." << c.ceiling;
        EXPECT_EQ(dynres_gov.ceiling, c.want_ceiling) << c.floor << ".." << c.ceiling;
        EXPECT_EQ(dynres_gov.level, c.want_level) << c.floor << ".." << c.ceiling;
    }
    EXPECT_DOUBLE_EQ(dynres_gov.share, 0.6);
    EXPECT_DOUBLE_EQ(dynres_gov.switch_cost_s, 0.004);
    EXPECT_DOUBLE_EQ(dynres_gov.prev_load, -1.0);
    EXPECT_STREQ(dynres_gov.decision, "start");
    EXPECT_DOUBLE_EQ(dynres_gov.book.cooldown[7], 10.0);
}

// 0.95 with 3 late frames is busy: one window later the level is the highest whose predicted
// load fits 0.8 (from 4 at share 0.6: level 3 predicts 0.70).
TEST(DynresGovernor, BusyWindowStepsToTheHighestLevelPredictedToFit) {
    start(2, 4, 4);
    Clock c;
    EXPECT_EQ(window(c, 0.95, 3), 3);
    EXPECT_NEAR(dynres_predicted_load(0.95, 4, 3, 0.6), 0.7006, 1e-4);
    EXPECT_STREQ(dynres_gov.decision, "busy for two windows") << "3 late frames are below the override";
    EXPECT_EQ(dynres_gov.downs, 1u);
    // A far heavier load goes further at once, but never below the floor.
    start(2, 4, 4);
    EXPECT_EQ(window(c, 3.0, 8), 2);
    EXPECT_STREQ(dynres_gov.decision, "busy with late frames");
}

// A down step that leaves the load as it was: found on the second window after it, undone 1 s
// later; down steps are blocked for 30 s, and after a second failure within 300 s for 60 s. The
// first window after a step never steps again.
TEST(DynresGovernor, UselessDownStepIsUndoneAndBlocksDownSteps) {
    start(1, 4, 4);
    Clock c;
    ASSERT_EQ(window(c, 0.95, 3), 3);
    EXPECT_EQ(window(c, 0.95, 3), 3) << "the first window after a step only counts";
    EXPECT_EQ(window(c, 0.95, 3), 3);
    const double found = c.now;
    EXPECT_STREQ(dynres_gov.decision, "down step did not lower the load (not resolution-bound)");
    EXPECT_NEAR(dynres_governor_down_block_left(&dynres_gov, c.now), 30.0, 1e-9);
    EXPECT_EQ(window(c, 0.95, 3), 3) << "before the undo time nothing is decided";
    EXPECT_EQ(window(c, 0.95, 3), 4);
    EXPECT_NEAR(c.now - found, 1.0, 0.05);
    EXPECT_STREQ(dynres_gov.decision, "undo");
    EXPECT_EQ(dynres_gov.undos, 1u);
    // Busy all the time: no down step while blocked.
    while (c.now < found + 30.0 - 0.6) EXPECT_EQ(window(c, 0.95, 3), 4) << "t=" << c.now - found;
    int level = 4;
    while (level == 4 && c.now < found + 32.0) level = window(c, 0.95, 3);
    EXPECT_EQ(level, 3) << "the block is over";
    window(c, 0.95, 3);
    window(c, 0.95, 3);
    EXPECT_STREQ(dynres_gov.decision, "down step did not lower the load (not resolution-bound)");
    EXPECT_NEAR(dynres_governor_down_block_left(&dynres_gov, c.now), 60.0, 1e-9) << "second failure within 300 s";
}

// A down step that lowered the load as predicted teaches the share and is kept.
TEST(DynresGovernor, UsefulDownStepIsKeptAndTeachesTheShare) {
    start(1, 4, 4);
    Clock c;
    ASSERT_EQ(window(c, 0.95, 3), 3);
    window(c, 0.5, 0);
    window(c, 0.5, 0);
    EXPECT_EQ(dynres_gov.level, 3);
    EXPECT_EQ(dynres_gov.undos, 0u);
    // r = (0.5 / 0.95 - 1) / (9/16 - 1) = 1.08, limited to 0.95; s moves 30% of the way.
    EXPECT_NEAR(dynres_gov.share, 0.6 + 0.3 * (0.95 - 0.6), 1e-9);
}

// Headroom: 3 s of windows whose load at level + 1 is predicted at most 0.75 make the governor
// ready; the step up happens on the next frame with room for the switch cost.
TEST(DynresGovernor, HeadroomStepsUpOneLevelOnALaterFrame) {
    start(1, 3, 1);
    Clock c;
    int windows = 0;
    while (dynres_gov.level == 1 && windows < 20) {
        window(c, 0.2, 0);
        ++windows;
    }
    EXPECT_EQ(dynres_gov.level, 2);
    EXPECT_EQ(windows, 7) << "six windows earn 3 s of credit, the step comes on the next frame";
    EXPECT_STREQ(dynres_gov.decision, "headroom");
    // A late frame clears the credit.
    start(1, 3, 1);
    for (int i = 0; i < 5; ++i) window(c, 0.2, 0);
    window(c, 0.2, 1);
    EXPECT_DOUBLE_EQ(dynres_gov.up_credit, 0.0);
}

// A level entered by an up step and left again within 10 s is barred from the next up step for
// 10 s, then 20 s, 40 s, ... up to 160 s.
TEST(DynresGovernor, RelapsesBarALevelForDoublingCooldowns) {
    start(1, 2, 1);
    Clock c;
    const double expect[] = {10, 20, 40, 80, 160, 160};
    for (double want : expect) {
        ASSERT_EQ(until_change(c, 0.15, 0, 400.0), 2) << "no up step before cooldown " << want;
        const double entered = c.now;
        ASSERT_EQ(until_change(c, 1.0, 3, 10.0), 1);
        EXPECT_LT(c.now - entered, 10.0);
        EXPECT_NEAR(dynres_governor_cooldown_left(&dynres_gov, 2, c.now), want, 1e-9);
        const double left_at = c.now;
        EXPECT_EQ(until_change(c, 0.15, 0, want - 0.01), 1) << "barred for " << want << " s";
        EXPECT_GE(c.now, left_at + want - 0.05);
    }
    EXPECT_EQ(dynres_gov.relapses, 6u);
    EXPECT_DOUBLE_EQ(dynres_governor_cooldown_left(&dynres_gov, 33, c.now), 0.0);
}

// Holds and gaps measure nothing; a transition holds for its seconds.
TEST(DynresGovernor, HoldsGapsAndTransitionsDropTheWindow) {
    start(1, 4, 4);
    Clock c;
    for (int i = 0; i < 10; ++i) frame(c, 0.95, true);
    c.now += 1.0;
    const DynresFrameSample gap{kPeriod, 1.0, 0.0, 0};
    dynres_governor_frame(c.now, &gap);
    EXPECT_STREQ(dynres_gov.decision, "gap");
    EXPECT_EQ(dynres_gov.held_windows, 1u);
    EXPECT_EQ(dynres_gov.frames, 0);
    EXPECT_NEAR(dynres_gov.hold_until, c.now + 1.0, 1e-9);
    EXPECT_EQ(window(c, 3.0, 25), 4) << "held for 1 s";
    EXPECT_EQ(dynres_gov.windows, 0u);
    dynres_governor_note_transition(c.now, 5.0);
    const double until = c.now + 5.0;
    while (c.now < until - 0.1) EXPECT_EQ(window(c, 3.0, 25), 4);
    const DynresFrameSample hold{kPeriod, kPeriod, kPeriod, 1};
    EXPECT_EQ(dynres_governor_frame(c.now + 10, &hold), 4);
    EXPECT_EQ(dynres_gov.frames, 0);
    EXPECT_EQ(dynres_governor_frame(c.now, nullptr), 4);
}

// Forcing freezes the level at the clamped value until released; release keeps the level.
TEST(DynresGovernor, ForceClampsFreezesAndReleases) {
    start(1, 2, 2);
    EXPECT_EQ(dynres_force_legacy(&dynres_gov, 3), 2) << "3 with a ceiling of 2 forces 2";
    EXPECT_EQ(dynres_gov.forced, 2);
    Clock c;
    EXPECT_EQ(window(c, 3.0, 25), 2);
    EXPECT_EQ(dynres_gov.windows, 0u) << "a forced governor measures nothing";
    dynres_force_legacy(&dynres_gov, 1);
    EXPECT_EQ(dynres_force_legacy(&dynres_gov, 0), 1);
    EXPECT_EQ(dynres_gov.forced, 0);
    EXPECT_STREQ(dynres_gov.decision, "force released");
}

// PSX_DYNRES_FORCE=3 with a ceiling of 2 turns dynamic resolution on with level 2 forced on both
// governors, even when the range is a single level.
TEST(DynresGovernor, ForceFromTheEnvironmentIsClampedToTheCeiling) {
    dynres_reset();
    dynres_start(2, 2);
    EXPECT_FALSE(dynres_enabled()) << "floor = ceiling: inert";
    setenv("PSX_DYNRES_FORCE", "3", 1);
    dynres_start(1, 2);
    unsetenv("PSX_DYNRES_FORCE");
    EXPECT_TRUE(dynres_enabled());
    EXPECT_EQ(dynres_gov.forced, 2);
    EXPECT_EQ(dynres_gov.level, 2);
    EXPECT_EQ(rt_dynres_gov.forced, 2);
    EXPECT_EQ(rt_dynres_gov.level, 2);
    dynres_reset();
}

TEST(DynresGovernor, SwitchCostIsSmoothed) {
    start(1, 4, 4);
    EXPECT_DOUBLE_EQ(dynres_cost_smooth(&dynres_gov, 0.014), 0.004);
    EXPECT_DOUBLE_EQ(dynres_gov.switch_cost_s, 0.007);
    EXPECT_DOUBLE_EQ(dynres_cost_smooth(&dynres_gov, 0.0), 0.007);
    EXPECT_DOUBLE_EQ(dynres_gov.switch_cost_s, 0.007) << "no sample, no change";
}

}  // namespace
