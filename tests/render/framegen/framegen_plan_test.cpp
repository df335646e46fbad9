/*
 * Checks the arithmetic that decides how many generated frames fit between real ones, when they
 * are due, and how generation retreats after trouble. The calculations are plain functions of
 * their arguments, while back-off, cost window, cadence and late check keep their state in records
 * that successive calls update. Time is passed in as a number, so the tests step through seconds
 * without waiting, and the order of calls within a test matters.
 */
#include "render/framegen/framegen_plan.h"

#include <gtest/gtest.h>

#include <string>

TEST(FramegenPlan, PresentsPerFrameRateAndInterval) {
    struct Case { double t, refresh; int n; };
    // The count is frame time times refresh rate, rounded up with some tolerance: 144 Hz at 60 fps
    // is 2.4 and gives 3, but 60 Hz at 59.94 fps is 1.001 and stays 1. It is capped at 64, and a
    // zero or negative input gives 0.
    const Case cases[] = {
        {1 / 60.0, 60, 1},   {1 / 59.94, 60, 1}, {1 / 60.0, 144, 3}, {1 / 60.0, 240, 4},
        {1 / 30.0, 60, 2},   {1 / 60.0, 1e12, 64}, {0, 60, 0},        {1 / 60.0, 0, 0},
        {-1, 60, 0},         {1 / 60.0, 120, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(framegen_presents_per_frame(c.t, c.refresh), c.n) << c.t << " " << c.refresh;

    // Three presents in each 1/60 s make 180 a second, above the 144 asked for. Without a usable
    // frame time or refresh rate, the refresh argument comes back unchanged.
    EXPECT_DOUBLE_EQ(framegen_present_rate(1 / 60.0, 144), 180.0);
    EXPECT_EQ(framegen_present_rate(0, 144), 144.0);
    EXPECT_EQ(framegen_present_rate(1 / 60.0, -5), -5.0);

    EXPECT_EQ(framegen_frame_interval(1 / 60.0, 180, 3), 1 / 180.0);
    // With no rate to go by, the frame time is divided among the generated frames and the real
    // one: 3 + 1 = 4 parts.
    EXPECT_EQ(framegen_frame_interval(1 / 60.0, 0, 3), 1 / 60.0 / 4);
    EXPECT_EQ(framegen_frame_interval(1 / 60.0, 0, 0), 1 / 60.0);
    EXPECT_EQ(framegen_frame_interval(-1, 0, 3), 0.0);
}

TEST(FramegenPlan, SlotsInBudget) {
    struct Case { double t, rate, c, d, e; int f; int want; const char* what; };
    const double t = 1 / 60.0;
    // The budget is the share of the frame time less the real frame's cost. In the third row 0.85
    // of 1/60 s is about 0.01417 s, which holds two slots of 0.006 s. Presents per frame minus one
    // and the ceiling limit the result further.
    const Case cases[] = {
        {t, 240, 0, 0.001, 0.85, 15, 3, "presents per frame minus one"},
        {t, 240, 0, 0.001, 0.85, 2, 2, "ceiling"},
        {t, 240, 0, 0.006, 0.85, 15, 2, "budget over slot cost"},
        {t, 240, 0, 0.02, 0.85, 15, 0, "slot dearer than the budget"},
        {t, 60, 0, 0.001, 0.85, 15, 0, "one present per frame"},
        {t, 90, 0, 0.001, 0.85, 15, 1, "1.5 presents round to 2"},
        {t, 240, 0.02, 0.001, 0.85, 15, 0, "no budget left"},
        {t, 240, 0, 0.001, 0.85, 0, 0, "ceiling 0"},
        {0, 240, 0, 0.001, 0.85, 15, 0, "no frame time"},
        {t, 0, 0, 0.001, 0.85, 15, 0, "no rate"},
        {t, 240, -1, 0.001, 0.85, 15, 3, "negative real cost counts as 0"},
        // Unknown cost: one frame while a third of the share is free (exact dyadic values).
        {0.0625, 64, 0.03125, 0, 0.75, 15, 1, "unknown cost, exactly a third free"},
        {0.0625, 64, 0.03125001, 0, 0.75, 15, 0, "unknown cost, less than a third free"},
        {0.0625, 64, 0, -1, 0.75, 15, 1, "negative cost is unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(framegen_slots_in_budget(c.t, c.rate, c.c, c.d, c.e, c.f), c.want) << c.what;
}

TEST(FramegenPlan, DeadlinesAndPhase) {
    struct Case { uint64_t prev, now, interval, want; };
    const Case cases[] = {
        {0, 5000, 1000, 6000},       // no previous deadline: re-anchor
        {5000, 5400, 1000, 6000},    // on time: keep the cadence
        {5000, 5499, 999, 6498},     // 499 is not below 999 / 2 = 499: re-anchor
        {5000, 5498, 999, 5999},     // 498 < 499: keep
        {5000, 5500, 1000, 6500},    // missed by half an interval: re-anchor
        {6000, 5000, 1000, 6000},    // previous in the future: re-anchor at now
    };
    for (const Case& c : cases)
        EXPECT_EQ(framegen_next_deadline(c.prev, c.now, c.interval), c.want) << c.prev << " " << c.now;

    // A zero interval gives 0 instead of a division by zero. The next lines pin the upper cut-off:
    // 0.984 is still returned, while one nanosecond-sized step of the input further gives 0.
    EXPECT_EQ(framegen_phase(100, 200, 0), 0.0);
    EXPECT_EQ(framegen_phase(0, 500, 1000), 0.5);
    EXPECT_EQ(framegen_phase(484, 500, 1000), 0.984);
    EXPECT_EQ(framegen_phase(485, 500, 1000), 0.0);
    EXPECT_EQ(framegen_phase(900, 500, 1000), 0.0);
}

TEST(FramegenPlan, BackoffDoublesWithinWindowAndCaps) {
    FramegenBackoff b;
    framegen_backoff_init(&b, 0.5, 8.0, 2.0);
    // True means that no hold is running. A new record has its end far in the past, and the end
    // itself already counts as free, as 10.5 shows below.
    EXPECT_TRUE(framegen_over_threshold(&b, -1e20));
    EXPECT_EQ(framegen_backoff_arm(&b, 10.0, "guest late"), 0.5);
    EXPECT_FALSE(framegen_over_threshold(&b, 10.4));
    EXPECT_TRUE(framegen_over_threshold(&b, 10.5));
    // While holding only the trip and the reason change.
    EXPECT_EQ(framegen_backoff_arm(&b, 10.2, "queue backed up"), 10.5);
    EXPECT_EQ(b.trips.get(), 2);
    EXPECT_EQ(std::string(b.last_reason.get()), "queue backed up");
    EXPECT_EQ(b.hold.get(), 0.5);
    // Failures within the window double the hold up to the maximum.
    double now = 11.0;
    // Each failure comes one second after the previous hold ended, inside the two-second window.
    // The holds run 11 to 12, 13 to 15, 16 to 20, 21 to 29 and 30 to 38.
    const double holds[] = {1.0, 2.0, 4.0, 8.0, 8.0};
    for (double want : holds) {
        EXPECT_EQ(framegen_backoff_arm(&b, now, "guest late"), want) << now;
        EXPECT_EQ(b.until.get(), now + want);
        now += want + 1.0;
    }
    // A failure more than the window after the last hold-off starts again at the base.
    EXPECT_EQ(framegen_backoff_arm(&b, b.last_end.get() + 2.5, "guest late"), 0.5);
}

TEST(FramegenPlan, CostWindowSmoothsSkipsAndClamps) {
    FramegenWindow w;
    framegen_window_init(&w, 2.0, 16.0);
    EXPECT_EQ(w.over_since.get(), -1.0);
    EXPECT_EQ(w.hold.get(), 2.0);
    framegen_cooldown_step(&w, 0.0, 0.01);  // ignored
    framegen_cooldown_step(&w, 0.004, 0.01);
    EXPECT_EQ(w.average.get(), 0.004);
    framegen_cooldown_step(&w, 0.009, 0.01);
    EXPECT_DOUBLE_EQ(w.average.get(), 0.2 * 0.009 + 0.8 * 0.004);
    // The two samples of 1.0 that follow are skipped: neither the average nor the sample count may
    // move.
    framegen_window_note(&w, 2);
    framegen_window_note(&w, 1);  // keeps the larger
    const double before = w.average.get();
    framegen_cooldown_step(&w, 1.0, 0.01);
    framegen_cooldown_step(&w, 1.0, 0.01);
    EXPECT_EQ(w.average.get(), before);
    EXPECT_EQ(w.cold.get(), 2);
    EXPECT_EQ(w.samples.get(), 2);
    // With the clamp set, the next sample counts as at most four times the average: 1.0 is taken
    // as 0.02 against an average of 0.005, giving 0.008.
    w.clamp.set(1);
    framegen_cooldown_step(&w, 1.0, 0.01);
    EXPECT_DOUBLE_EQ(w.average.get(), 0.2 * (4 * before) + 0.8 * before);
    EXPECT_EQ(w.samples.get(), 3);
}

// framegen_rate_limit returns the average cost, or 0.0 to let a probe through, the value that
// framegen_slots_in_budget treats as an unknown cost. The next sample settles the probe.
TEST(FramegenPlan, ProbeDoublesHoldWhileOverloadedAndReturnsToBase) {
    FramegenWindow w;
    framegen_window_init(&w, 2.0, 16.0);
    EXPECT_EQ(framegen_rate_limit(&w, 0.0, 0.005), 0.0);  // unknown
    framegen_cooldown_step(&w, 0.008, 0.005);
    double now = 100.0;
    EXPECT_EQ(framegen_rate_limit(&w, now, 0.005), 0.008);  // first seen over budget
    EXPECT_EQ(w.over_since.get(), now);
    EXPECT_EQ(framegen_rate_limit(&w, now + 1.9, 0.005), 0.008);
    // Probes start at 102, 106, 114 and 130. Each waits out the current hold from the start of the
    // previous probe, and the hold stops doubling at 16.
    const double holds[] = {4.0, 8.0, 16.0, 16.0};
    for (double want : holds) {
        const double hold = w.hold.get();
        EXPECT_EQ(framegen_rate_limit(&w, now + hold, 0.005), 0.0) << "probe starts after the hold";
        now += hold;
        EXPECT_EQ(w.probe_pending.get(), 1);
        EXPECT_EQ(framegen_rate_limit(&w, now + 0.5, 0.005), 0.008);  // probing
        framegen_cooldown_step(&w, 0.008, 0.005);                   // still over
        EXPECT_EQ(w.hold.get(), want);
        EXPECT_EQ(w.probe_pending.get(), 0);
    }
    EXPECT_EQ(w.probes.get(), 4);
    // The next probe fits: the hold returns to its base and the average to the new sample.
    EXPECT_EQ(framegen_rate_limit(&w, now + 16.0, 0.005), 0.0);
    // A fitting probe replaces the average outright; smoothing 0.003 into 0.008 would give 0.007,
    // still over the 0.005 budget.
    framegen_cooldown_step(&w, 0.003, 0.005);
    EXPECT_EQ(w.hold.get(), 2.0);
    EXPECT_EQ(w.average.get(), 0.003);
    EXPECT_EQ(w.over_since.get(), -1.0);
    EXPECT_EQ(framegen_rate_limit(&w, now + 17.0, 0.005), 0.003);
    // A probe that never gets a sample ends after the hold and restarts the over-budget clock.
    framegen_window_init(&w, 2.0, 16.0);
    framegen_cooldown_step(&w, 0.008, 0.005);
    framegen_rate_limit(&w, 0.0, 0.005);
    EXPECT_EQ(framegen_rate_limit(&w, 2.0, 0.005), 0.0);
    EXPECT_EQ(framegen_rate_limit(&w, 4.0, 0.005), 0.008);
    EXPECT_EQ(w.probe_pending.get(), 0);
    EXPECT_EQ(w.over_since.get(), 4.0);
}

TEST(FramegenPlan, CadenceDropsAfterTroubleAndClimbsBack) {
    struct Case { int n; int want; };
    // A limit of n drops the index to n - 1, but not below 1 or above the maximum of 15. Zero and
    // negative values leave it alone.
    const Case cases[] = {{1, 1}, {2, 1}, {3, 2}, {5, 4}, {0, 15}, {-3, 15}, {20, 15}};
    for (const Case& c : cases) {
        FramegenCadence cad;
        framegen_cadence_init(&cad, 15, 2.0);
        EXPECT_EQ(framegen_cadence_advance(&cad, 0.0), 15);
        framegen_cadence_limit(&cad, c.n, 10.0);
        EXPECT_EQ(cad.index.get(), c.want) << c.n;
    }
    FramegenCadence cad;
    framegen_cadence_init(&cad, 15, 2.0);
    framegen_cadence_limit(&cad, 2, 10.0);
    EXPECT_EQ(framegen_cadence_advance(&cad, 11.9), 1);
    EXPECT_EQ(framegen_cadence_advance(&cad, 12.0), 2);
    EXPECT_EQ(framegen_cadence_advance(&cad, 17.0), 4);  // steps at 14 and 16
    // The record keeps the time of the last step, 16, and not that of the call, 17, so a late call
    // does not shift the two-second grid.
    EXPECT_EQ(cad.next.get(), 16.0);
    EXPECT_EQ(framegen_cadence_advance(&cad, 1000.0), 15);
}

TEST(FramegenPlan, LateCheck) {
    FramegenLateCheck r;
    // A zero period is ignored and does not count as the first call, so the next line still sets
    // the starting point.
    EXPECT_FALSE(framegen_late_check(&r, 1.0, 0.0, 0.1));
    EXPECT_FALSE(framegen_late_check(&r, 1.0, 0.1, 0.2));  // first call: expected 1.1
    EXPECT_EQ(r.expected.get(), 1.0 + 0.1);
    // On time, the expectation advances by one period from its old value, 1.1 to 1.2, so small
    // delays do not add up. Late or far too early calls restart it from the current time.
    EXPECT_FALSE(framegen_late_check(&r, 1.25, 0.1, 0.2));  // within tolerance: expected 1.2
    EXPECT_DOUBLE_EQ(r.expected.get(), 1.2);
    EXPECT_TRUE(framegen_late_check(&r, 1.5, 0.1, 0.2));  // past 1.4
    EXPECT_EQ(r.expected.get(), 1.5 + 0.1);
    EXPECT_FALSE(framegen_late_check(&r, 1.45, 0.1, 0.2));  // early by more than a period
    EXPECT_EQ(r.expected.get(), 1.45 + 0.1);
}

TEST(FramegenPlan, ResetBuildsTheExecutorsRecords) {
    // These calls disturb the shared records first, so the checks prove that the reset restores
    // them.
    framegen_backoff_arm(&framegen_backoff, 5.0, "guest late");
    framegen_cadence_limit(&framegen_cadence, 2, 5.0);
    framegen_plan_reset();
    EXPECT_EQ(framegen_backoff.trips.get(), 0);
    EXPECT_EQ(framegen_backoff.base.get(), 0.5);
    EXPECT_EQ(framegen_backoff.until.get(), -1e30);
    EXPECT_EQ(framegen_cadence.index.get(), 15);
    EXPECT_EQ(framegen_window.hold.get(), 2.0);
    EXPECT_EQ(framegen_window.max_hold.get(), 16.0);
    EXPECT_EQ(framegen_late.started.get(), 0);
}
