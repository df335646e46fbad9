// The render-thread dynamic-resolution governor on a scripted clock: windows of 15 frames of a
// 60 Hz guest (0.25 s), each generating one frame whose cost is a chosen share of the period.
#include <gtest/gtest.h>

#include "app/frontend/rt_dynres.h"

namespace {

constexpr double kPeriod = 0.25 / 15.0;

struct Clock {
    double now = 50.0;
};

struct Frames {
    double load;           // generation cost / period
    int generated = 1;     // per frame
    double bp_share = 0.0; // back-pressure / frame time
    double frame_factor = 1.0;
};

int window(Clock& c, const Frames& f) {
    int level = 0;
    for (int i = 0; i < 15; ++i) {
        const double frame_s = kPeriod * f.frame_factor;
        c.now += frame_s;
        const RtDynresFrameSample s{kPeriod, frame_s, f.generated, f.load * kPeriod * f.generated,
                                    f.bp_share * frame_s, 0, 0.0};
        level = rt_dynres_frame(c.now, &s);
    }
    return level;
}

void start(int floor, int ceiling, int level, bool fast = false) {
    RtDynresParams p{};
    rt_dynres_default_params(&p);
    if (!fast) p.fast_window_s = 0.0;
    rt_dynres_init(&rt_dynres_gov, &p, floor, ceiling, level);
}

TEST(RtDynres, DefaultsAndInit) {
    RtDynresParams p{};
    rt_dynres_default_params(&p);
    EXPECT_DOUBLE_EQ(p.window_s, 0.25);
    EXPECT_EQ(p.over_windows, 2);
    EXPECT_DOUBLE_EQ(p.fast_target_load, 0.78);
    rt_dynres_init(&rt_dynres_gov, nullptr, 0, 40, 50);
    EXPECT_EQ(rt_dynres_gov.floor, 1);
    EXPECT_EQ(rt_dynres_gov.ceiling, 32);
    EXPECT_EQ(rt_dynres_gov.level, 32);
    EXPECT_TRUE(rt_dynres_gov.fast_armed) << "armed when the fast-descent window is above 0";
    EXPECT_DOUBLE_EQ(rt_dynres_gov.share, 0.8);
    start(1, 4, 4);
    EXPECT_FALSE(rt_dynres_gov.fast_armed);
}

// A window without generated frames (or too few of them) is thin: whatever the frame times say,
// nothing changes but the thin count.
TEST(RtDynres, WindowWithoutGeneratedFramesChangesNothing) {
    start(1, 4, 4, true);
    Clock c;
    for (int i = 0; i < 8; ++i) {
        Frames f{5.0};
        f.generated = 0;
        f.bp_share = 0.5;
        EXPECT_EQ(window(c, f), 4);
    }
    EXPECT_EQ(rt_dynres_gov.thin_windows, 8u);
    EXPECT_EQ(rt_dynres_gov.windows, 8u);
    EXPECT_EQ(rt_dynres_gov.downs, 0u);
    EXPECT_EQ(rt_dynres_gov.over_streak, 0);
    EXPECT_FALSE(rt_dynres_gov.window_closed);
    EXPECT_STREQ(rt_dynres_gov.decision, "start");
}

struct OverCase {
    Frames frames;
    int windows_to_step;
    const char* decision;
};

// Over budget (load 0.85 or a full queue): a plain step needs two windows, a load of 1 or a full
// queue one; the first window after the step never steps again.
TEST(RtDynres, OverBudgetStepsDownOneLevel) {
    const OverCase cases[] = {
        {{0.9}, 2, "render cost over budget"},
        {{1.2}, 1, "render cost over the interval"},
        {{0.5, 1, 0.1}, 1, "queue full (render thread behind)"},
    };
    for (const OverCase& oc : cases) {
        start(1, 4, 4);
        Clock c;
        int n = 0;
        while (rt_dynres_gov.level == 4 && n < 5) {
            window(c, oc.frames);
            ++n;
        }
        EXPECT_EQ(n, oc.windows_to_step) << oc.decision;
        EXPECT_EQ(rt_dynres_gov.level, 3) << oc.decision;
        EXPECT_STREQ(rt_dynres_gov.decision, oc.decision);
        EXPECT_EQ(window(c, oc.frames), 3) << "first window after the step: " << oc.decision;
    }
    start(1, 4, 1);
    Clock c;
    window(c, Frames{1.5});
    EXPECT_STREQ(rt_dynres_gov.decision, "over budget at the floor");
}

// Fast descent right after start-up: a load of 2 at level 4 goes straight to the highest level
// whose area-scaled load fits 0.78 (level 2: 4/16 x 2 = 0.5).
TEST(RtDynres, FastDescentGoesDownByArea) {
    start(1, 4, 4, true);
    Clock c;
    EXPECT_EQ(window(c, Frames{2.0}), 2);
    EXPECT_STREQ(rt_dynres_gov.decision, "fast descent (predicted from area)");
    EXPECT_EQ(rt_dynres_gov.fast_downs, 1u);
}

// Two down steps that did not lower the cost: the first earns a strike, the second undoes both
// and blocks down steps for 20 s.
TEST(RtDynres, TwoUselessDownStepsAreUndone) {
    start(1, 4, 4);
    Clock c;
    ASSERT_EQ(window(c, Frames{1.2}), 3);
    window(c, Frames{1.2});
    EXPECT_EQ(window(c, Frames{1.2}), 2) << "one strike, and still over: the next step";
    EXPECT_TRUE(rt_dynres_gov.strike);
    window(c, Frames{1.2});
    EXPECT_EQ(window(c, Frames{1.2}), 4);
    EXPECT_STREQ(rt_dynres_gov.decision, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(rt_dynres_gov.undos, 1u);
    EXPECT_NEAR(rt_dynres_gov.book.block_until - c.now, 20.0, 1e-9);
    while (rt_dynres_gov.book.block_until > c.now + 0.3) EXPECT_EQ(window(c, Frames{1.2}), 4);
}

// Headroom: 3 s of quiet windows predicted to fit 0.7 at the next level step up once 2 s have
// passed since the last change; a level left again within 10 s is barred for 10 s.
TEST(RtDynres, HeadroomAndRelapse) {
    start(1, 2, 1);
    Clock c;
    int n = 0;
    while (rt_dynres_gov.level == 1 && n < 40) {
        window(c, Frames{0.1});
        ++n;
    }
    EXPECT_EQ(n, 12);
    EXPECT_STREQ(rt_dynres_gov.decision, "headroom");
    while (rt_dynres_gov.level == 2) window(c, Frames{1.2});
    EXPECT_NEAR(rt_dynres_cooldown_left(&rt_dynres_gov, 2, c.now), 10.0, 1e-9);
    EXPECT_EQ(rt_dynres_gov.relapses, 1u);
}

// The guest is the bound: frames run long, the queue is idle and generation is cheap.
TEST(RtDynres, GuestBoundWindowDoesNotStep) {
    start(1, 4, 4);
    Clock c;
    Frames f{0.9};
    f.frame_factor = 1.5;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(window(c, f), 4);
    EXPECT_STREQ(rt_dynres_gov.decision, "guest-bound (no step)");
    EXPECT_GE(rt_dynres_gov.guest_bound_windows, 4u);
}

TEST(RtDynres, ForceAndTransitions) {
    start(1, 2, 2);
    EXPECT_EQ(dynres_force(&rt_dynres_gov, 3), 2);
    Clock c;
    EXPECT_EQ(window(c, Frames{2.0}), 2);
    EXPECT_EQ(rt_dynres_gov.windows, 0u);
    EXPECT_EQ(dynres_force(&rt_dynres_gov, 0), 2);
    EXPECT_STREQ(rt_dynres_gov.decision, "force released");
    rt_dynres_note_transition(c.now, 1.0);
    EXPECT_EQ(window(c, Frames{2.0}), 2) << "held";
    EXPECT_EQ(rt_dynres_gov.windows, 0u);
    rt_dynres_rearm_fast_descent();
    EXPECT_FALSE(rt_dynres_gov.fast_armed) << "fast descent is off in this governor's parameters";
}

}  // namespace
