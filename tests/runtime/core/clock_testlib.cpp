/*
 * Resets the cycle clock and can replace the scheduler's devices with scripted ones. The installed
 * callbacks all work on the global fakes, so a test can change a countdown after installing and
 * read back the log, masks and event counts. Install the fakes after the clock reset, because that
 * reset puts the default device table back.
 */
#include "clock_testlib.h"

#include "runtime/core/bus.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"

FakeDevices fakes;

// Fires at most one event per call and drops surplus cycles: with countdown 5 and period 10, a
// tick of 7 sets overshoot, counts one event and leaves countdown at 10, not 8.
void FakeDevice::tick(uint32_t n) {
    cycles += n;
    // An idle device still adds to cycles, but its countdown must not move.
    if (countdown == 0xFFFFFFFFu) return;
    // Must be tested before the countdown is clamped to 0; the flag then stays set until the fakes
    // are reinstalled.
    if (n > countdown) overshoot = true;
    countdown = n >= countdown ? 0 : countdown - n;
    if (countdown == 0) {
        ++events;
        countdown = period != 0 ? period : 0xFFFFFFFFu;
    }
}

void clock_test_power_on() {
    scheduler_device_ops_default();
    scheduler_reset();
    clock_scale = CLOCK_SCALE_ONE;
    clock_scale_remainder = 0;
    conservative_stepping = false;
    lockstep_stepping = 0;
    lockstep_state_set(0);
    time_override_active = false;
    time_override_saved = 0;
    render_pass_window_active = false;
    run_until_active = false;
    run_until_start = 0;
    run_until_budget = 0;
    run_until_callback = nullptr;
    run_until_stop_mode = 0;
    run_until_reached = 0;
    sampler_period = 0;
    sampler_callback = nullptr;
    post_load_probe_armed = false;
    catch_up_count = 0;
    cpu_timing_restored = false;
    irq_reset();
}

static void note(const char* what, uint32_t n) {
    if (fakes.logging) fakes.log.push_back(std::string(what) + " " + std::to_string(n));
}

void fake_devices_install() {
    fakes = FakeDevices{};
    SchedulerDeviceOps ops{};
    ops.vblank_countdown = [] { return fakes.dev[FAKE_VBLANK].countdown; };
    ops.timers_next_event = [](uint32_t m) {
        fakes.dev[FAKE_TIMERS].last_mask = m;
        return fakes.dev[FAKE_TIMERS].countdown;
    };
    ops.cdrom_next_event = [](uint32_t m) {
        fakes.dev[FAKE_CDROM].last_mask = m;
        return fakes.dev[FAKE_CDROM].countdown;
    };
    ops.dma_next_tick = [] { return fakes.dev[FAKE_DMA].countdown; };
    ops.dma_next_event = [](uint32_t m) {
        fakes.dev[FAKE_DMA].last_mask = m;
        return fakes.dev[FAKE_DMA].countdown;
    };
    ops.sio_next_event = [](uint32_t m) {
        fakes.dev[FAKE_SIO].last_mask = m;
        return fakes.dev[FAKE_SIO].countdown;
    };
    ops.spu_sample_next_event = [] { return fakes.dev[FAKE_SPU].countdown; };
    ops.sio_tick = [](uint32_t n) { note("sio", n); fakes.dev[FAKE_SIO].tick(n); };
    ops.cdrom_tick = [](uint32_t n) { note("cdrom", n); fakes.dev[FAKE_CDROM].tick(n); };
    ops.dma_tick = [](uint32_t n) { note("dma", n); fakes.dev[FAKE_DMA].tick(n); };
    ops.timers_tick = [](uint32_t n) { note("timers", n); fakes.dev[FAKE_TIMERS].tick(n); };
    ops.vblank_advance = [](uint32_t n) { note("vblank", n); fakes.dev[FAKE_VBLANK].tick(n); };
    // Only logs: the sample countdown stays as the test set it, and no event is counted.
    ops.spu_sample_tick = [] {
        if (fakes.logging) fakes.log.push_back("spu");
    };
    ops.vblank_pace = [] {
        if (fakes.logging) fakes.log.push_back("pace");
    };
    scheduler_device_ops = ops;
}
