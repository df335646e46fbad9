// Idle skip. Runs from the interrupt check only, so a skipped loop is one whose body the
// interpreter (or translated code) ends with a check at the same resume PC every iteration.
#include "runtime/core/idle_skip.h"

#include <cstring>

#include "platform/env.h"
#include "runtime/core/bus.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/idle_skip_poll.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/precise_slices.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/seam_log.h"
#include "runtime/devices/irq.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/safe_point_hooks.h"

int32_t idle_native_poll_depth = 0;

EnvSwitch idle_skip_switch{"PSX_IDLE_SKIP", EnvRule::FirstChar1};
int8_t idle_skip_forced = -1;

namespace {

constexpr int32_t KIND_NONE = -2;
constexpr int32_t KIND_ALL_EQUAL = -1;

struct Detector {
    uint32_t last_pc;
    bool snapshot_valid;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint64_t last_cycle;
    uint64_t stores, ios;
    uint32_t period;
    int32_t kind;
    int32_t delta;
    uint32_t confirmations;
    IdleSkipStats stats;
};
Detector det{};


void reset_pattern() {
    det.period = 0;
    det.kind = KIND_NONE;
    det.delta = 0;
}

void take_snapshot(const CpuContext* cpu) {
    std::memcpy(det.gpr, cpu->gpr, sizeof det.gpr);
    det.hi = cpu->hi;
    det.lo = cpu->lo;
    det.snapshot_valid = true;
}

void record_visit(uint64_t now, uint64_t stores, uint64_t ios) {
    det.last_cycle = now;
    det.stores = stores;
    det.ios = ios;
}

void forget_loop() {
    det.last_pc = 0;
    det.confirmations = 0;
    det.snapshot_valid = false;
}

}  // namespace


bool idle_skip_enabled() {
    if (netplay_active() || selfcheck_active()) return false;
    return idle_skip_env();
}

void idle_skip_set_enabled(bool flag) {
    seam_note("idle_skip_set_enabled");   // start-up order stays observable
    idle_skip_forced = flag ? 1 : 0;
}

uint32_t idle_event_horizon() {
    // The scheduler's unmasked minimum, with VBlank counted whatever I_MASK says and the SPU's
    // sample event when its line is enabled.
    const SchedulerDeviceOps& ops = scheduler_device_ops;
    uint32_t h = cycles_to_next_event();
    uint32_t v = ops.vblank_countdown();
    if (v < h) h = v;
    if (i_mask & (1u << 9)) {
        v = ops.spu_sample_next_event();
        if (v < h) h = v;
    }
    // The devices count from the cycle they were last brought to; the CPU may be ahead of it by
    // up to one scheduler step, and a skip measured from the devices would overshoot the event
    // by that much.
    const uint64_t lag = psx_cycle_count > devices_cycle ? psx_cycle_count - devices_cycle : 0;
    if (h != 0xFFFFFFFFu) h = lag >= h ? 0 : uint32_t(h - lag);
    return h == 0 ? 1 : h;
}

void idle_skip_charge(uint32_t n) { charge_cycles_stepping(n); }

void idle_skip_check(CpuContext* cpu, uint32_t pc) {
    // 1.
    if (lockstep_stepping != 0 || !idle_skip_enabled() || idle_native_poll_depth > 0) return;
    // 2.
    if (pc == 0 || in_exception() || interp_bail || slice_active != 0 || lockstep_state != 0) {
        forget_loop();
        return;
    }
    // 3.
    const uint64_t now = psx_cycle_count;
    const uint64_t stores = guest_store_count;
    const uint64_t ios = io_access_count;
    // 4.
    if (pc != det.last_pc || stores != det.stores || ios != det.ios || !det.snapshot_valid) {
        if (pc == det.last_pc && stores == det.stores && ios == det.ios) {
            take_snapshot(cpu);
            det.confirmations = 0;
            reset_pattern();
        } else {
            det.last_pc = pc;
            det.confirmations = 0;
            reset_pattern();
            det.snapshot_valid = false;
        }
        record_visit(now, stores, ios);
        return;
    }
    // 5.
    int first = 0;
    bool second = false;
    for (int r = 1; r < 32; ++r) {
        if (cpu->gpr[r] == det.gpr[r]) continue;
        if (first == 0) first = r;
        else {
            second = true;
            break;
        }
    }
    const bool hilo_equal = cpu->hi == det.hi && cpu->lo == det.lo;
    int32_t kind = KIND_NONE, delta = 0;
    if (first == 0 && hilo_equal) {
        kind = KIND_ALL_EQUAL;
    } else if (first != 0 && !second && hilo_equal && cpu->gpr[first] - det.gpr[first] == 0xFFFFFFFFu) {
        kind = first;
        delta = -1;
    }
    // 6.
    const uint32_t period = uint32_t(now - det.last_cycle);
    if (kind == KIND_NONE || period < 1 || period > IDLE_MAX_PERIOD) {
        reset_pattern();
        det.confirmations = 0;
        take_snapshot(cpu);
        record_visit(now, stores, ios);
        return;
    }
    // 7.
    if (period != det.period || kind != det.kind || delta != det.delta) {
        det.period = period;
        det.kind = kind;
        det.delta = delta;
        det.confirmations = 1;
        take_snapshot(cpu);
        record_visit(now, stores, ios);
        return;
    }
    const uint32_t c = det.confirmations;
    bool may_skip = true;
    if (c <= 999999) {
        det.confirmations = c + 1;
        may_skip = c >= 3;
    }
    take_snapshot(cpu);
    record_visit(now, stores, ios);
    if (!may_skip) return;
    // 8.
    const uint32_t horizon = idle_event_horizon();
    if (horizon <= period) return;
    const uint64_t n = (uint64_t(horizon) + period - 1) / period;
    uint64_t cycles;
    if (kind > 0) {
        const uint32_t v = cpu->gpr[kind];
        const uint64_t room = v == 0 ? 0 : uint64_t(v - 1);
        const uint64_t m = n < room ? n : room;
        if (m == 0) return;
        cycles = uint64_t(period) * m;
        if (cycles > IDLE_MAX_SKIP) return;
        cpu->gpr[kind] = v - uint32_t(m);
    } else {
        cycles = uint64_t(period) * n;
        if (cycles > IDLE_MAX_SKIP) return;
    }
    // 9.
    det.stats.idle_skips += 1;
    det.stats.idle_cycles_skipped += cycles;
    det.stats.last_skip_pc = pc;
    det.stats.last_skip_period = period;
    idle_skip_charge(uint32_t(cycles));
    det.confirmations = 0;
    take_snapshot(cpu);
    record_visit(psx_cycle_count, guest_store_count, io_access_count);
}

void idle_skip_forget() {
    forget_loop();
    reset_pattern();
    det.last_cycle = psx_cycle_count;
}

IdleSkipStats idle_skip_stats() { return det.stats; }

void idle_skip_power_on() {
    det = Detector{};
    reset_pattern();
    idle_native_poll_depth = 0;
}

void idle_skip_reset() {
    idle_skip_power_on();
    idle_skip_forced = -1;
    env_switch_forget(idle_skip_switch);
}
