// The frame pacer on a fake clock, the sleep rule, the swap-interval choice and the two present
// cadence records.
#include <gtest/gtest.h>

#include <cmath>

#include "app/frontend/frame_pacing.h"
#include "app/frontend/host_window.h"

namespace {

// 1,000,000 ticks per second; a reading advances the clock by one tick, a sleep by its length.
uint64_t now_ticks = 0;
// Counts calls, not milliseconds, so a test can tell a wait that slept from one that only polled
// the clock.
uint32_t sleeps = 0;
// The value is returned before the increment, so the last reading is now_ticks - 1. Because each
// reading moves time on, a loop that polls for a deadline ends without any sleep.
uint64_t counter() { return now_ticks++; }
uint64_t frequency() { return 1000000; }
void sleep_ms(uint32_t ms) {
    sleeps += 1;
    now_ticks += uint64_t(ms) * 1000;
}
const PacerClock fake = {counter, frequency, sleep_ms};

struct SleepCase {
    uint64_t left_us;
    uint32_t ms;
};

TEST(FramePacing, SleepsWholeMillisecondsUpToOneBeforeTheDeadline) {
    // Whole milliseconds less one: 5500 us holds five, giving 4, and 1900 us holds one, giving 0.
    const SleepCase cases[] = {{1900, 0}, {5500, 4}, {2000, 1}, {0, 0}, {100000, 99}};
    for (const SleepCase& c : cases)
        EXPECT_EQ(pacing_sleep_ms_until(1000, 1000 + c.left_us, 1000000, ~0ull), c.ms) << c.left_us << " us";
    EXPECT_EQ(pacing_sleep_ms_until(1000, 900, 1000000, ~0ull), 0u) << "past the deadline";
    EXPECT_EQ(pacing_sleep_ms_until(0, 5000, 0, ~0ull), 0u) << "no frequency";
    // The 50000 ticks left are cut to 3000, which is 3 ms, and one is taken off.
    EXPECT_EQ(pacing_sleep_ms_until(0, 50000, 1000000, 3000), 2u) << "at most max ticks";
}

struct LateCase {
    uint64_t periods_late;
    bool reanchors;
};

TEST(FramePacing, PacerCatchesUpUntilTwelvePeriodsLateThenReanchors) {
    pacer_clock = &fake;
    const uint64_t period = 10000;   // 10 ms
    const LateCase cases[] = {{0, false}, {11, false}, {12, true}, {30, true}};
    for (const LateCase& c : cases) {
        const uint64_t deadline = 1000000;
        // At 11 periods late the clock starts at 1,110,000, at 12 it starts at 1,120,000.
        now_ticks = deadline + c.periods_late * period;
        FramePacer p{deadline};
        sleeps = 0;
        frame_pacer_wait(&p, 10.0);
        EXPECT_EQ(sleeps, 0u) << "a late host never waits";
        // Catching up moves the old deadline on by one period, to 1,010,000, however late the host
        // is. Re-anchoring counts from the clock reading instead: 12 periods late it reads
        // 1,120,000, so the next deadline is 1,130,000.
        EXPECT_EQ(p.deadline, c.reanchors ? now_ticks - 1 + period : deadline + period) << c.periods_late;
    }
    pacer_clock_default();
}

TEST(FramePacing, PacerSleepsThenSpinsToTheDeadline) {
    pacer_clock = &fake;
    now_ticks = 0;
    FramePacer p{};
    frame_pacer_wait(&p, 16.0);
    EXPECT_EQ(p.deadline, 16000u + 0) << "the first wait only schedules";
    sleeps = 0;
    frame_pacer_wait(&p, 16.0);
    EXPECT_GE(sleeps, 1u);
    EXPECT_GE(now_ticks, 16000u) << "returned at the deadline";
    // The sleep stops at least a millisecond early and the rest is polled one tick at a time, so
    // the return comes only a few ticks after 16000.
    EXPECT_LT(now_ticks, 16000u + 1000) << "slept no further than one millisecond short";
    // Counted from the previous deadline and not from the time of return, so small overshoots do
    // not add up.
    EXPECT_EQ(p.deadline, 32000u);
    pacer_clock_default();
}

struct SwapCase {
    int vsync;
    double refresh;
    int auto_off;
    int interval;
};

TEST(FramePacing, SwapIntervalNeedsVsyncAndAMatchingRefresh) {
    // A guest frame of about 16.68 ms. The cases accept 60 Hz as a match for it and refuse 75 Hz
    // and an unknown rate of 0.
    pacing_frame_ms = guest_frame_ms = 1000.0 / 59.94;
    const SwapCase cases[] = {
        {1, 60.0, 0, 1}, {-1, 59.94, 0, -1}, {2, 60.0, 0, 0},   // mode 2 is not a vsync request
        {0, 60.0, 0, 0}, {1, 75.0, 0, 0}, {1, 60.0, 1, 0}, {1, 0.0, 0, 0},
    };
    for (const SwapCase& c : cases) {
        vsync_mode = c.vsync;
        host_refresh_hz = c.refresh;
        vsync_auto_off = c.auto_off;
        EXPECT_EQ(swap_interval_choose(), c.interval) << "vsync " << c.vsync << " at " << c.refresh;
    }
    // Every other input goes back to values that gave interval 1 above, so the 0 can only come
    // from the missing pacing period.
    vsync_mode = 1;
    host_refresh_hz = 60.0;
    vsync_auto_off = 0;
    pacing_frame_ms = 0.0;
    EXPECT_EQ(swap_interval_choose(), 0) << "unpaced";
    // These are globals, so they are cleared for the tests that follow.
    guest_frame_ms = host_refresh_hz = 0.0;
    vsync_mode = 0;
}

TEST(FramePacing, CadenceRecordRefusesAndAnchors) {
    PacingRecord r{};
    // A stale value is planted so that the refusal can be seen to clear it.
    r.guest_next = 5.0;
    EXPECT_EQ(pacing_record_sync_default(&r, 1000, 6000, 60.0, 50.0), 0) << "guest faster than presents";
    EXPECT_EQ(r.guest_next, 0.0) << "a refusal clears the record";
    EXPECT_EQ(pacing_record_sync_default(&r, 1000, 6000, 60.0, NAN), 0);
    EXPECT_EQ(pacing_record_sync_default(nullptr, 1000, 6000, 60.0, 120.0), 0);

    // At 6000 ticks per second a 60 Hz guest frame lasts 100 ticks and a 120 Hz present 50.
    ASSERT_EQ(pacing_record_sync_default(&r, 1000, 6000, 60.0, 120.0), 1);
    EXPECT_EQ(r.window_start, 1000.0);
    EXPECT_EQ(r.guest_next, 1100.0) << "one sixtieth of a second";
    EXPECT_EQ(r.window_end, 1100.0);
    EXPECT_EQ(r.present_next, 1050.0) << "a present every hundred-and-twentieth";
    EXPECT_EQ(r.present_period, 50.0);
    EXPECT_EQ(pacing_record_deadline(&r), 1100u);

    uint64_t t = 0;
    float blend = -1.0f;
    ASSERT_EQ(pacing_record_step(&r, 1000, &t, &blend), 1);
    EXPECT_EQ(t, 1050u);
    // The blend is the present's place in the guest window: (1050 - 1000) / 100.
    EXPECT_FLOAT_EQ(blend, 0.5f);
    ASSERT_EQ(pacing_record_step(&r, 1000, &t, &blend), 1);
    EXPECT_EQ(t, 1100u);
    EXPECT_FLOAT_EQ(blend, 1.0f);
    EXPECT_EQ(pacing_record_step(&r, 1000, &t, &blend), 0) << "past the window";

    // Due presents: none before its time; a late caller jumps over whole missed periods up to
    // the limit, and skipping moves past the one taken.
    PacingRecord d{};
    ASSERT_EQ(pacing_record_sync_default(&d, 1000, 6000, 60.0, 120.0), 1);
    EXPECT_EQ(pacing_record_take_due(&d, 1049, 2000.0, &t), 0);
    // Starting from 1050, whole periods of 50 lead to 1150; one more would give 1200, beyond the
    // limit of 1160.
    ASSERT_EQ(pacing_record_take_due(&d, 1180, 1160.0, &t), 1);
    EXPECT_EQ(t, 1150u) << "advanced by whole periods, never past the limit";
    pacing_record_skip(&d);
    EXPECT_EQ(pacing_record_take_due(&d, 1180, 1160.0, &t), 0) << "the next one is past the limit";

    // The next guest frame on time advances the window instead of re-anchoring.
    ASSERT_EQ(pacing_record_sync_default(&r, 1095, 6000, 60.0, 120.0), 1);
    // The frame came at 1095, five ticks early, yet the window starts at the planned 1100, so
    // jitter in arrival does not shift the cadence.
    EXPECT_EQ(r.window_start, 1100.0);
    EXPECT_EQ(r.guest_next, 1200.0);
}

TEST(FramePacing, PresentIntervalLearnsFromTheLastGuestFrame) {
    PresentInterval r{};
    present_interval_init(&r);
    double phase = -1, next = -1;
    EXPECT_EQ(present_interval_choose(&r, 1, &phase, &next), 0u);
    EXPECT_EQ(r.presents_per_frame, 1u) << "the first guest frame leaves the interval at 1";
    // The call for the guest frame counts as a present too, so five repeats make six.
    for (int i = 0; i < 5; ++i) present_interval_choose(&r, 0, &phase, &next);   // 6 presents
    present_interval_choose(&r, 1, &phase, &next);
    EXPECT_EQ(r.presents_per_frame, 4u) << "6 presents are capped at 4";
    EXPECT_EQ(phase, 0.0);
    // One present out of four covers a quarter of the guest frame.
    EXPECT_EQ(next, 0.25);
    // Without a record the present spans the whole guest frame, from 0 to 1.
    EXPECT_EQ(present_interval_choose(nullptr, 1, &phase, &next), 0u);
    EXPECT_EQ(phase, 0.0);
    EXPECT_EQ(next, 1.0);
    EXPECT_EQ(present_params_changed(0, 0, 0, 3, 4, 3, 4), 0);
    EXPECT_EQ(present_params_changed(0, 0, 0, 3, 4, 3, 5), 1);
    EXPECT_EQ(present_params_changed(0, 1, 0, 3, 4, 3, 4), 1);
}

}  // namespace
