/*
 * Checks how the scheduler turns charged cycles into device time, using fake devices that log each
 * step they receive. Charges first collect in deferred_cycles, are folded into psx_cycle_count,
 * and reach the devices through a catch-up once next_event_cycle is met; devices_cycle marks how
 * far the devices have come. Most tests start from settle_at(), which leaves no time owed, then
 * set countdowns or mode flags and compare the log and counters with exact values. All this state
 * is global, so the fixture returns the clock to power-on around each test.
 */
#include "runtime/core/scheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "clock_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/devices/irq.h"

namespace {

// Several tests leave flags such as conservative_stepping or lockstep_stepping set when they end,
// so the reset has to run on the way out as well as on the way in.
struct SchedulerTest : ::testing::Test {
    void SetUp() override {
        clock_test_power_on();
        fake_devices_install();
    }
    void TearDown() override { clock_test_power_on(); }
};

// The steps one device saw, e.g. {"9", "1", "90"} for "sio".
std::vector<uint32_t> ticks_of(const char* device) {
    std::vector<uint32_t> out;
    // The trailing space restricts matches to entries that carry a number. "spu" and "pace" are
    // logged bare, so they never reach std::stoul, which would throw on an empty string.
    const std::string prefix = std::string(device) + " ";
    for (const std::string& s : fakes.log) {
        if (s.rfind(prefix, 0) == 0) out.push_back(uint32_t(std::stoul(s.substr(prefix.size()))));
    }
    return out;
}

// Brings the clock to `at` with the devices current and the deadline set.
void settle_at(uint64_t at) {
    // Equal clocks mean no cycles are owed. The deadline comes from the countdowns set so far: a
    // test that sets one afterwards and relies on next_event_cycle must call
    // scheduler_set_deadline() again.
    psx_cycle_count = at;
    devices_cycle = at;
    scheduler_set_deadline();
    fakes.log.clear();
}

TEST_F(SchedulerTest, FirstChargeCatchesUpAndDeadlineIsCappedWithoutEvents) {
    charge_cycles(1);   // deadline 0 at power-on: the first charge runs a catch-up
    EXPECT_EQ(psx_cycle_count, 1u);
    EXPECT_EQ(devices_cycle, 1u);
    EXPECT_EQ(next_event_cycle, 1u + SCHED_MAX_STEP);
    // And again after any later catch-up.
    psx_cycle_count += 5000;
    scheduler_catch_up();
    EXPECT_EQ(next_event_cycle, psx_cycle_count + SCHED_MAX_STEP);
}

TEST_F(SchedulerTest, DeadlineFollowsNearestEventAndSampler) {
    // event is the fake's countdown and sampler_in the distance to the next sample, where 0 leaves
    // the sampler as power-on set it. The smallest of event, sample and SCHED_MAX_STEP wins, but
    // never less than 1.
    struct Case { FakeId id; uint32_t event; uint32_t sampler_in; uint32_t expect_step; };
    const Case cases[] = {
        {FAKE_TIMERS, 100, 0, 100},
        {FAKE_VBLANK, 1000000, 0, SCHED_MAX_STEP},      // capped
        {FAKE_SPU, 0, 0, 1},                             // "now" still advances one cycle
        {FAKE_DMA, 500, 200, 200},                       // the sampler tick is nearer
        {FAKE_SIO, 50, 200, 50},
    };
    for (const Case& c : cases) {
        // Each row starts from power-on again; otherwise the countdown of an earlier row, such as
        // the SPU's 0, would still be the nearest event.
        clock_test_power_on();
        fake_devices_install();
        psx_cycle_count = devices_cycle = 1000;
        fakes.dev[c.id].countdown = c.event;
        if (c.sampler_in) {
            sampler_period = 4096;
            sampler_next = 1000 + c.sampler_in;
        }
        // The return value is the relative step while next_event_cycle is absolute: the DMA row
        // returns 200 and stores 1200.
        EXPECT_EQ(scheduler_set_deadline(), c.expect_step) << "device " << c.id;
        EXPECT_EQ(next_event_cycle, 1000u + c.expect_step) << "device " << c.id;
    }
}

// Three cycles are owed and no event is near, so one step of 3 covers them. The closing "pace"
// belongs to the pass that finds nothing left to do.
TEST_F(SchedulerTest, FixedDeviceOrderWithPaceAtTopOfEachStep) {
    settle_at(100);
    psx_cycle_count = 103;
    scheduler_catch_up();
    const std::vector<std::string> want = {
        "pace", "sio 3", "cdrom 3", "dma 3", "timers 3", "vblank 3", "spu", "pace",
    };
    EXPECT_EQ(fakes.log, want);
    EXPECT_EQ(devices_cycle, 103u);
    EXPECT_EQ(psx_cycle_count, 103u);
}

// With the event 10 cycles ahead, the walk stops one cycle short (9), lands on it with a step of
// 1, then covers the remaining 90 in one go.
TEST_F(SchedulerTest, StepLandingOnEventIsSplitAndNeverJumpsOverIt) {
    settle_at(0);
    fakes.dev[FAKE_TIMERS].countdown = 10;   // one event 10 cycles ahead, then none
    psx_cycle_count = 100;
    scheduler_catch_up();
    EXPECT_EQ(ticks_of("timers"), (std::vector<uint32_t>{9, 1, 90}));
    EXPECT_EQ(fakes.dev[FAKE_TIMERS].events, 1u);
    EXPECT_FALSE(fakes.dev[FAKE_TIMERS].overshoot);
}

TEST_F(SchedulerTest, CatchUpIsEventBoundedForPeriodicDevices) {
    settle_at(0);
    // countdown places the first event and period the ones after it, so the timers fire at 700,
    // 1400 and so on up to 49700, 71 times in all.
    fakes.dev[FAKE_TIMERS].countdown = fakes.dev[FAKE_TIMERS].period = 700;
    fakes.dev[FAKE_SIO].countdown = fakes.dev[FAKE_SIO].period = 333;
    // An event on every cycle holds all devices to one-cycle steps, the densest case the loop can
    // meet.
    fakes.dev[FAKE_VBLANK].countdown = fakes.dev[FAKE_VBLANK].period = 1;
    psx_cycle_count = 50000;
    scheduler_catch_up();
    for (int i = 0; i < FAKE_COUNT; ++i) {
        EXPECT_FALSE(fakes.dev[i].overshoot) << "device " << i;
    }
    EXPECT_EQ(fakes.dev[FAKE_TIMERS].events, 50000u / 700);
    EXPECT_EQ(fakes.dev[FAKE_SIO].events, 50000u / 333);
    EXPECT_EQ(fakes.dev[FAKE_VBLANK].events, 50000u);
    EXPECT_EQ(fakes.dev[FAKE_TIMERS].cycles, 50000u);
    EXPECT_EQ(devices_cycle, 50000u);
}

// A step of zero would leave devices_cycle where it is and the loop would never end. Five owed
// cycles therefore take five steps, and the next deadline is 5 + 1.
TEST_F(SchedulerTest, QueryAnsweringZeroStillAdvancesOneCycle) {
    settle_at(0);
    scheduler_device_ops.cdrom_next_event = [](uint32_t) { return 0u; };
    psx_cycle_count = 5;
    scheduler_catch_up();
    EXPECT_EQ(ticks_of("cdrom"), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(next_event_cycle, 6u);
}

TEST_F(SchedulerTest, SmallChargesBatchAndFlushExactlyAtDeadline) {
    settle_at(1000);
    fakes.dev[FAKE_TIMERS].countdown = 10;
    // settle_at() computed the deadline before this countdown existed, so it has to be set again
    // to land on 1010.
    scheduler_set_deadline();
    ASSERT_EQ(next_event_cycle, 1010u);
    for (int i = 0; i < 9; ++i) charge_cycles(1);
    EXPECT_EQ(deferred_cycles, 9u);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_TRUE(fakes.log.empty());
    // scheduler_now() adds the deferred cycles to the clock, 1000 + 9, without folding them.
    EXPECT_EQ(scheduler_now(), 1009u);
    charge_cycles(1);
    EXPECT_EQ(deferred_cycles, 0u);
    EXPECT_EQ(psx_cycle_count, 1010u);
    EXPECT_EQ(devices_cycle, 1010u);
    EXPECT_EQ(fakes.dev[FAKE_TIMERS].events, 1u);
    EXPECT_EQ(ticks_of("timers"), (std::vector<uint32_t>{9, 1}));
}

// The 64th cycle folds the batch into the clock even though the deadline is far off. Folding alone
// does not move the devices.
TEST_F(SchedulerTest, BatchIsAtMost64Cycles) {
    settle_at(0);   // no events: deadline 0x4000 ahead
    for (int i = 0; i < 63; ++i) charge_cycles(1);
    EXPECT_EQ(deferred_cycles, 63u);
    EXPECT_EQ(psx_cycle_count, 0u);
    charge_cycles(1);
    EXPECT_EQ(deferred_cycles, 0u);
    EXPECT_EQ(psx_cycle_count, 64u);
    EXPECT_EQ(devices_cycle, 0u);   // deadline not reached: no catch-up
}

// While deferral_depth is above zero, neither the 64-cycle limit nor the deadline at cycle 10
// causes a flush. The countdown has no period, so the long catch-up finds just one event.
TEST_F(SchedulerTest, DeferralDepthHoldsEveryChargeBack) {
    settle_at(0);
    fakes.dev[FAKE_TIMERS].countdown = 10;
    scheduler_set_deadline();
    deferral_depth = 1;
    for (int i = 0; i < 1000000; ++i) charge_cycles(1);
    EXPECT_EQ(deferred_cycles, 1000000u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(scheduler_now(), 1000000u);
    EXPECT_TRUE(fakes.log.empty());
    // The exit of the outermost translated function folds them; the catch-up then walks the
    // devices through every event.
    deferral_depth = 0;
    flush_deferred_cycles();
    EXPECT_EQ(psx_cycle_count, 1000000u);
    EXPECT_EQ(devices_cycle, 1000000u);
    EXPECT_EQ(fakes.dev[FAKE_TIMERS].events, 1u);
}

// In 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and lose 2^32 cycles. The old count and the new
// charge therefore reach the 64-bit clock separately, even at depth 1.
TEST_F(SchedulerTest, DeferredOverflowIsFoldedInTwoParts) {
    settle_at(0);
    deferral_depth = 1;
    deferred_cycles = 0xFFFFFFF0u;
    charge_cycles(0x20);
    EXPECT_EQ(deferred_cycles, 0u);
    EXPECT_EQ(psx_cycle_count, 0xFFFFFFF0ull + 0x20);
}

TEST_F(SchedulerTest, SyncWithCurrentDevicesOnlySetsDeadline) {
    settle_at(500);
    fakes.dev[FAKE_DMA].countdown = 77;
    scheduler_sync();
    EXPECT_TRUE(fakes.log.empty());
    EXPECT_EQ(next_event_cycle, 577u);
    // With cycles deferred, sync folds them and steps the devices.
    deferred_cycles = 5;
    deferral_limit = 64;
    scheduler_sync();
    EXPECT_EQ(psx_cycle_count, 505u);
    EXPECT_EQ(devices_cycle, 505u);
    EXPECT_EQ(ticks_of("dma"), (std::vector<uint32_t>{5}));
}

TEST_F(SchedulerTest, CatchUpDoesNotReenterAndChargesInsideOnlyAddTime) {
    settle_at(0);
    // A lambda without captures can reach only variables of static storage, hence the statics here
    // and in later tests. They are assigned separately so that a repeated run starts from zero.
    static int depth, max_depth;
    depth = max_depth = 0;
    scheduler_device_ops.timers_tick = [](uint32_t) {
        ++depth;
        if (depth > max_depth) max_depth = depth;
        charge_cycles(3);       // a device that charges cycles while being advanced
        scheduler_catch_up();   // and asks for a catch-up: returns at once
        --depth;
    };
    psx_cycle_count = 10;
    scheduler_catch_up();
    EXPECT_EQ(max_depth, 1);
    EXPECT_EQ(deferred_cycles, 0u);
    EXPECT_EQ(psx_cycle_count, 13u);   // the charge made inside was kept
    // The catch-up keeps the target it started with, so the 3 cycles charged inside remain owed to
    // the devices: 13 against 10.
    EXPECT_EQ(devices_cycle, 10u);
    EXPECT_FALSE(in_scheduler);
}

// next_event_cycle stays at 0, so the next charge meets the deadline at once and nothing is
// batched. Five cycles give five full rounds.
TEST_F(SchedulerTest, ConservativeSteppingStepsOneCycleAtATime) {
    settle_at(0);
    conservative_stepping = true;
    charge_cycles(5);
    std::vector<std::string> want = {"pace"};
    for (int i = 0; i < 5; ++i) {
        for (const char* d : {"sio 1", "cdrom 1", "dma 1", "timers 1", "vblank 1", "spu", "pace"})
            want.push_back(d);
    }
    EXPECT_EQ(fakes.log, want);
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(devices_cycle, 5u);
    EXPECT_EQ(next_event_cycle, 0u);
    EXPECT_EQ(deferred_cycles, 0u);
}

// In lockstep both ways of adding time are ignored. An override lends a temporary clock that does
// accept charges; ending it returns the time reached, 5007, and puts back the 100 from before.
TEST_F(SchedulerTest, LockstepSteppingDropsCyclesUnlessTimeIsOverridden) {
    settle_at(100);
    EXPECT_EQ(time_override_begin(5), 0);   // refused outside lockstep
    lockstep_stepping = 1;
    scheduler_add_cycles(50);
    charge_cycles(7);
    EXPECT_EQ(psx_cycle_count, 100u);
    ASSERT_EQ(time_override_begin(5000), 1);
    EXPECT_EQ(time_override_begin(6000), 0);   // one override at a time
    charge_cycles(7);
    EXPECT_EQ(psx_cycle_count, 5007u);
    EXPECT_EQ(time_override_end(), 5007u);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_TRUE(fakes.log.empty());
    EXPECT_EQ(time_override_end(), 100u);   // no override: only reports
}

// The scale is a fraction of 0x10000. Three cycles at 0x4000 make 0xC000, no whole cycle yet; the
// fourth completes 0x10000 and moves the clock by 1.
TEST_F(SchedulerTest, ScaledChargesAreNeverDeferredAndCarryTheFraction) {
    settle_at(0);
    clock_scale = 0x4000;   // 4x overclock
    charge_cycles(3);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(clock_scale_remainder, 0xC000u);
    EXPECT_EQ(deferred_cycles, 0u);
    charge_cycles(1);
    EXPECT_EQ(psx_cycle_count, 1u);
    EXPECT_EQ(clock_scale_remainder, 0u);
    deferral_depth = 3;   // even inside translated code
    charge_cycles(40);
    EXPECT_EQ(psx_cycle_count, 11u);
    EXPECT_EQ(deferred_cycles, 0u);
    // A scaled charge folds cycles deferred before the scale changed.
    clock_scale = CLOCK_SCALE_ONE;
    charge_cycles(6);
    EXPECT_EQ(deferred_cycles, 6u);
    clock_scale = 0x8000;
    charge_cycles(4);
    // The 6 deferred cycles count in full because they were charged at scale one; the 4 new ones
    // are halved to 2.
    EXPECT_EQ(psx_cycle_count, 11u + 6 + 2);
    EXPECT_EQ(deferred_cycles, 0u);
}

// With a burst counter installed, charges go there instead of deferred_cycles, and scheduler_now()
// includes it. A flush empties the counter but leaves it installed.
TEST_F(SchedulerTest, BurstCounterCollectsChargesAndFlushFoldsIt) {
    settle_at(0);
    static uint32_t burst;
    burst = 0;
    burst_counter = &burst;
    charge_cycles(10);
    charge_cycles(5);
    EXPECT_EQ(burst, 15u);
    EXPECT_EQ(scheduler_now(), 15u);
    EXPECT_EQ(psx_cycle_count, 0u);
    flush_deferred_cycles();
    EXPECT_EQ(psx_cycle_count, 15u);
    EXPECT_EQ(burst, 0u);
    EXPECT_EQ(burst_counter, &burst);
    // Past 0x0FFFFFFF the count is charged and the counter restarts with the new charge.
    burst = 0x0FFFFFF0u;
    charge_cycles(0x20);
    EXPECT_EQ(psx_cycle_count, 15u + 0x0FFFFFF0u);
    EXPECT_EQ(burst, 0x20u);
    // The pointer is global, so it is cleared before later charges can land in this test's
    // variable.
    burst_counter = nullptr;
}

// 10000 cycles hold two whole periods of 4096, reported in a single call with count 2. The next
// sample stays on the grid at L + 3 * 4096 rather than one period after the catch-up.
TEST_F(SchedulerTest, SamplerRunsOncePerCatchUpWithPeriodCount) {
    static std::vector<std::pair<uint64_t, uint32_t>> calls;
    calls.clear();
    sampler_period = 4096;
    sampler_callback = [](uint64_t now, uint32_t count) { calls.push_back({now, count}); };
    const uint64_t L = 100000;
    settle_at(L);
    sampler_next = L + 4096;   // last sample at L
    psx_cycle_count = L + 10000;
    scheduler_catch_up();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, L + 10000);
    EXPECT_EQ(calls[0].second, 2u);
    EXPECT_EQ(sampler_next, L + 12288);
    EXPECT_EQ(next_event_cycle, L + 12288);   // the deadline stops at the next sample
    // A sample time far ahead (e.g. after a load) is pulled back to one period.
    sampler_next = L + 1000000;
    psx_cycle_count += 1;
    scheduler_catch_up();
    EXPECT_EQ(sampler_next, L + 10001 + 4096);
    EXPECT_EQ(calls.size(), 1u);
}

// With i_mask 0 the VBLANK at 100 drops out and the timers at 300 are nearest. The mask is also
// handed to the device queries, which last_mask records.
TEST_F(SchedulerTest, CyclesToNextEventFiltersByInterruptMask) {
    fakes.dev[FAKE_VBLANK].countdown = 100;
    fakes.dev[FAKE_TIMERS].countdown = 300;
    fakes.dev[FAKE_SPU].countdown = 5;   // sample events never count here
    i_mask = 0;
    EXPECT_EQ(cycles_to_next_event(), 300u);   // the fake ignores its mask
    EXPECT_EQ(fakes.dev[FAKE_TIMERS].last_mask, 0u);
    i_mask = 0x7FF;
    EXPECT_EQ(cycles_to_next_event(), 100u);
    EXPECT_EQ(fakes.dev[FAKE_CDROM].last_mask, 0x7FFu);
    // With every line masked, the real devices report no interrupt-relevant event.
    scheduler_device_ops_default();
    i_mask = 0;
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
}

// The 4 charged cycles are still deferred when the window opens, so the snapshot must bring back
// both the clock and the unfinished batch, along with the deadline at 2010.
TEST_F(SchedulerTest, RenderPassWindowRunsWithoutDevicesAndRestoresExactly) {
    settle_at(2000);
    fakes.dev[FAKE_TIMERS].countdown = 10;
    scheduler_set_deadline();
    charge_cycles(4);
    const uint64_t cycle_before = psx_cycle_count;
    const uint32_t deferred_before = deferred_cycles, limit_before = deferral_limit;
    const uint64_t deadline_before = next_event_cycle;
    deferral_depth = 2;

    static int callback_runs;
    static uint64_t callback_budget;
    callback_runs = 0;
    SchedulerSnapshot snap{};
    ASSERT_EQ(run_until_begin(&snap, 0x10000,
                              [](uint64_t b) { ++callback_runs; callback_budget = b; }), 1);
    EXPECT_TRUE(render_pass_window_active);
    EXPECT_EQ(deferral_depth, 2);
    EXPECT_EQ(deferred_cycles, 0u);
    SchedulerSnapshot other{};
    // Only one window can be open, whichever kind is asked for, and a null snapshot is refused.
    EXPECT_EQ(run_until_begin(&other, 1, nullptr), 0);
    EXPECT_EQ(run_until_begin_stop(&other, 1), 0);
    EXPECT_EQ(run_until_begin(nullptr, 1, nullptr), 0);

    // Changing the depth inside the window shows that the final 2 comes from the snapshot. The
    // loop adds 0x64000 cycles, well past the budget of 0x10000.
    deferral_depth = 0;
    for (int i = 0; i < 100; ++i) scheduler_add_cycles(0x1000);
    EXPECT_TRUE(fakes.log.empty());              // no device moved inside the window
    EXPECT_EQ(callback_runs, 1);                 // the budget callback runs once
    EXPECT_EQ(callback_budget, 0x10000u);

    run_until_restore(&snap);
    EXPECT_FALSE(render_pass_window_active);
    EXPECT_FALSE(run_until_active);
    EXPECT_EQ(psx_cycle_count, cycle_before);
    EXPECT_EQ(deferred_cycles, deferred_before);
    EXPECT_EQ(deferral_limit, limit_before);
    EXPECT_EQ(next_event_cycle, deadline_before);
    EXPECT_EQ(deferral_depth, 2);
}

// run_until_end() returns 1 when it rewinds the clock and 0 when the budget was already passed, in
// which case the clock keeps its value.
TEST_F(SchedulerTest, StopWindowEndsAtBudgetOrRestoresTime) {
    // Within the budget: time comes back from the snapshot.
    settle_at(1000);
    SchedulerSnapshot snap{};
    ASSERT_EQ(run_until_begin_stop(&snap, 5000), 1);
    EXPECT_FALSE(render_pass_window_active);
    charge_cycles(100);
    EXPECT_EQ(run_until_elapsed(), 100u);
    EXPECT_EQ(run_until_end(&snap), 1);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(run_until_elapsed(), 0u);

    // Past the budget: the window closes itself and the time run stays.
    ASSERT_EQ(run_until_begin_stop(&snap, 5000), 1);
    // The second addition already passes the budget, 0x2000 against 5000.
    for (int i = 0; i < 10; ++i) scheduler_add_cycles(0x1000);
    EXPECT_EQ(run_until_reached, 1);
    EXPECT_FALSE(run_until_active);
    EXPECT_EQ(run_until_begin_stop(&snap, 1), 0);   // still open until it is ended
    const uint64_t after = psx_cycle_count;
    EXPECT_EQ(run_until_end(&snap), 0);
    EXPECT_EQ(psx_cycle_count, after);
    EXPECT_EQ(run_until_stop_mode, 0);
    EXPECT_EQ(run_until_end(nullptr), 0);
}

// After a load the devices count as current at the loaded clock, and a deadline of 0 makes the
// next charge run a catch-up. A stale in_scheduler would make each catch-up return at once.
TEST_F(SchedulerTest, ResetAfterLoadClearsDeferralAndContextTiming) {
    CpuContext cpu;
    cpu_context_init(&cpu);
    psx_cycle_count = 12345;
    deferred_cycles = 7;
    deferral_depth = 3;
    next_event_cycle = 99999;
    in_scheduler = true;
    cpu.load_delay[5] = 4;
    cpu.load_delay_cursor = 5;
    cpu.pending_load_reg = 9;
    cpu.pending_load_latency = 5;
    cpu.muldiv_ready_cycle = 1;
    scheduler_reset_after_load(&cpu);
    EXPECT_EQ(deferred_cycles, 0u);
    EXPECT_EQ(deferral_depth, 0);
    EXPECT_EQ(devices_cycle, 12345u);
    EXPECT_EQ(next_event_cycle, 0u);
    EXPECT_FALSE(in_scheduler);
    EXPECT_EQ(cpu.load_delay[5], 0);
    EXPECT_EQ(cpu.load_delay_cursor, 0);
    EXPECT_EQ(cpu.pending_load_reg, LOAD_REG_NONE);
    EXPECT_EQ(cpu.last_load_reg, LOAD_REG_NONE);
    EXPECT_EQ(cpu.muldiv_ready_cycle, 12345u);
    EXPECT_EQ(cpu.gte_ready_cycle, 12345u);

    // A restored timing section is kept, and the mark is consumed.
    cpu.load_delay[5] = 4;
    // The mark holds for one reset: it spares the load-delay state restored with the CPU, then
    // clears itself so that the next load is not affected.
    cpu_timing_restored = true;
    scheduler_reset_after_load(&cpu);
    EXPECT_EQ(cpu.load_delay[5], 4);
    EXPECT_FALSE(cpu_timing_restored);
}

TEST_F(SchedulerTest, PostLoadProbeCountsCatchUps) {
    settle_at(0);
    post_load_probe_armed = true;
    psx_cycle_count = 10;
    scheduler_catch_up();
    psx_cycle_count = 20;
    scheduler_catch_up();
    EXPECT_EQ(catch_up_count, 2u);
}

TEST(SchedulerEnv, ConservativeSteppingNeedsExactlyOne) {
    struct Case { const char* value; bool on; };
    // The whole string has to be "1": a longer value that merely starts with it, such as "10" or
    // "1 ", leaves the mode off.
    const Case cases[] = {{"1", true}, {"yes", false}, {"0", false}, {"", false}, {"10", false}, {"1 ", false}};
    for (const Case& c : cases) {
        setenv("PSX_EVENT_STEP_CONSERVATIVE", c.value, 1);
        conservative_stepping_env();
        EXPECT_EQ(conservative_stepping, c.on) << "value '" << c.value << "'";
    }
    unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
    // Removing the variable does not change the flag by itself; it has to be read again so that
    // later tests run with normal stepping.
    conservative_stepping_env();
    EXPECT_FALSE(conservative_stepping);
}

}  // namespace
