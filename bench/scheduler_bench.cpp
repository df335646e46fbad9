// The charge-and-catch-up path of the cycle clock with a few fake devices that schedule
// periodic events (a horizontal-blank-like timer, SPU sample boundaries, VBlank).
#include <benchmark/benchmark.h>

#include "runtime/core/scheduler.h"

namespace {

struct Periodic {
    uint32_t period, left;
    uint64_t events;
    void tick(uint32_t n) {
        while (n >= left) {
            n -= left;
            left = period;
            ++events;
        }
        left -= n;
    }
};

Periodic timer{2146, 2146, 0}, spu{768, 768, 0}, vblank{564480, 564480, 0};

uint32_t none() { return 0xFFFFFFFFu; }
uint32_t none_masked(uint32_t) { return 0xFFFFFFFFu; }
void idle_tick(uint32_t) {}
void idle() {}

void install_devices() {
    scheduler_reset();
    timer = {2146, 2146, 0};
    spu = {768, 768, 0};
    vblank = {564480, 564480, 0};
    SchedulerDeviceOps ops{};
    ops.vblank_countdown = [] { return vblank.left; };
    ops.timers_next_event = [](uint32_t) { return timer.left; };
    ops.cdrom_next_event = none_masked;
    ops.dma_next_tick = none;
    ops.dma_next_event = none_masked;
    ops.sio_next_event = none_masked;
    ops.spu_sample_next_event = [] { return spu.left; };
    ops.sio_tick = idle_tick;
    ops.cdrom_tick = idle_tick;
    ops.dma_tick = idle_tick;
    ops.timers_tick = [](uint32_t n) { timer.tick(n); };
    ops.vblank_advance = [](uint32_t n) { vblank.tick(n); };
    ops.spu_sample_tick = [] { spu.tick(0); };
    ops.vblank_pace = idle;
    scheduler_device_ops = ops;
}

// Charges inside translated code: they only accumulate.
void BM_ChargeInsideTranslatedCode(benchmark::State& state) {
    install_devices();
    deferral_depth = 1;
    for (auto _ : state) {
        charge_cycles(1);
        if (deferred_cycles > 0x7FFFFFFF) deferred_cycles = 0;
    }
    deferral_depth = 0;
    scheduler_device_ops_default();
}
BENCHMARK(BM_ChargeInsideTranslatedCode);

// Interpreter-style charges of n cycles: batched, with a catch-up at every deadline.
void BM_ChargeAndCatchUp(benchmark::State& state) {
    install_devices();
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) charge_cycles(n);
    state.counters["timer_events"] = double(timer.events);
    state.SetItemsProcessed(int64_t(state.iterations()));
    scheduler_device_ops_default();
}
BENCHMARK(BM_ChargeAndCatchUp)->Arg(1)->Arg(4)->Arg(64)->Arg(10000);

// The sync in front of every I/O access, with a few cycles charged in between.
void BM_SyncBeforeIo(benchmark::State& state) {
    install_devices();
    for (auto _ : state) {
        charge_cycles(3);
        scheduler_sync();
    }
    scheduler_device_ops_default();
}
BENCHMARK(BM_SyncBeforeIo);

}  // namespace
