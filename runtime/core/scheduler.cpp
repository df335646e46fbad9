// Guest cycle clock and device scheduler. There is no event queue: each device answers how many
// cycles remain to its next event and is advanced by a number of cycles. Charges are batched;
// at the deadline the catch-up walks the devices forward from event to event.
#include "runtime/core/scheduler.h"

#include "platform/env.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/overclock.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/timers.h"

// Keeps guest time in layers: the clock itself, a deferred batch in front of it and an optional
// external burst slot, which scheduler_now adds together. Small charges gather in the outer layers
// and reach the clock together; once it meets next_event_cycle, the catch-up walks the devices
// from devices_cycle up to the new count and sets the next deadline. Stepping modes skip the
// batching, and run-until windows let the clock run while the devices stand still. A window has to
// be ended with the snapshot filled at its start, because that puts the deferral state back.
uint64_t psx_cycle_count = 0;
uint64_t devices_cycle = 0;
uint32_t deferred_cycles = 0;
uint32_t deferral_limit = 0;
int32_t deferral_depth = 0;
uint32_t* burst_counter = nullptr;
uint64_t next_event_cycle = 0;
bool in_scheduler = false;
uint32_t clock_scale = CLOCK_SCALE_ONE;
uint32_t clock_scale_remainder = 0;
bool conservative_stepping = false;
bool time_override_active = false;
uint64_t time_override_saved = 0;

bool render_pass_window_active = false;
bool run_until_active = false;
uint64_t run_until_start = 0;
uint64_t run_until_budget = 0;
RunUntilCallback run_until_callback = nullptr;
uint8_t run_until_stop_mode = 0;
uint8_t run_until_reached = 0;

uint32_t sampler_period = 0;
SamplerCallback sampler_callback = nullptr;
uint64_t sampler_next = 0;

bool post_load_probe_armed = false;
uint64_t catch_up_count = 0;
bool cpu_timing_restored = false;

static EnvSwitch conservative_switch{"PSX_EVENT_STEP_CONSERVATIVE", EnvRule::Exactly1};

// The real devices, in table order. Constant-initialised, so the table is never empty.
static constexpr SchedulerDeviceOps default_device_ops{
    vblank_countdown,  timers_next_event, cdrom_next_event, dma_next_tick,
    dma_next_event,    sio_next_event,    spu_sample_next_event,
    sio_tick,          cdrom_tick,        dma_tick,         timers_tick,
    vblank_advance,    spu_sample_tick,   vblank_pace,
};

SchedulerDeviceOps scheduler_device_ops = default_device_ops;

void scheduler_device_ops_default() { scheduler_device_ops = default_device_ops; }

static bool deadline_due() {
    return next_event_cycle == 0 || psx_cycle_count >= next_event_cycle;
}

// Charge now: the common tail of every charge.
static void charge_now(uint32_t k) {
    if (scheduler_stepping()) {
        scheduler_add_cycles(k);
        return;
    }
    psx_cycle_count += k;
    // A charge made while a catch-up is walking the devices only moves the count; starting another
    // walk here would re-enter the first.
    if (!in_scheduler && deadline_due()) scheduler_catch_up();
}

// Fold the deferred cycles into a charge of n, then charge now. A sum that would overflow
// 32 bits is charged in two parts.
static void fold_and_charge(uint32_t n) {
    uint32_t d = deferred_cycles;
    if (d != 0) {
        // Cleared before charging: the charge can run a catch-up, and code there that reads
        // scheduler_now, such as vblank_pace, would otherwise count these cycles twice.
        deferred_cycles = 0;
        deferral_limit = 0;
        if (uint64_t(d) + n > 0xFFFFFFFFu) {
            charge_now(d);
        } else {
            n += d;
        }
    }
    if (n == 0) return;
    charge_now(n);
}

uint64_t scheduler_now() {
    return psx_cycle_count + deferred_cycles + (burst_counter ? *burst_counter : 0);
}

// The modes are tried in a fixed order and the first that applies takes the whole charge: scaling,
// stepping, a running catch-up, the burst slot, then deferral. Only the last part weighs the batch
// against the deadline.
void charge_cycles_slow(uint32_t n) {
    if (clock_scale != CLOCK_SCALE_ONE) {
        charge_cycles_scaled(n);
        return;
    }
    if (scheduler_stepping()) {
        charge_cycles_stepping(n);
        return;
    }
    if (in_scheduler) {
        psx_cycle_count += n;
        return;
    }
    if (burst_counter != nullptr) {
        uint32_t c = *burst_counter;
        // The burst slot is filled without looking at the deadline, so due events wait for a spill
        // here or for a flush. On a spill the slot is emptied and detached while its old content
        // is charged, which keeps scheduler_now from counting it twice; n then starts the next
        // fill.
        if (uint64_t(c) + n > 0x0FFFFFFFu) {
            uint32_t* slot = burst_counter;
            *slot = 0;
            burst_counter = nullptr;
            fold_and_charge(c);
            burst_counter = slot;
            *slot = n;
        } else {
            *burst_counter = c + n;
        }
        return;
    }
    uint32_t old = deferred_cycles;
    if (uint64_t(old) + n > 0xFFFFFFFFu) {
        deferred_cycles = 0;
        deferral_limit = 0;
        charge_now(old);
        charge_now(n);
        return;
    }
    uint32_t d = old + n;
    // Inside translated functions the sum just grows, even past the deadline, until a flush, a
    // direct charge or a charge at depth 0 takes it to the clock.
    if (deferral_depth > 0) {
        deferred_cycles = d;
        return;
    }
    // Opens a batch that may not reach past the deadline. With the deadline 40 cycles ahead the
    // limit is 40: a charge of 30 is deferred, and a following 15 makes 45, which goes to the
    // clock at once and triggers the catch-up. With 1000 cycles ahead the limit is 64. A deadline
    // already due gives 1, so any nonzero charge goes straight through.
    if (old == 0) {
        if (psx_cycle_count >= next_event_cycle) {
            deferral_limit = 1;
        } else {
            uint64_t ahead = next_event_cycle - psx_cycle_count;
            deferral_limit = ahead < SCHED_BATCH_MAX ? uint32_t(ahead) : SCHED_BATCH_MAX;
        }
        if (d < deferral_limit) {
            deferred_cycles = d;
        } else {
            charge_now(d);
        }
        return;
    }
    if (d < deferral_limit) {
        deferred_cycles = d;
    } else {
        deferred_cycles = 0;
        deferral_limit = 0;
        charge_now(d);
    }
}

void charge_cycles_scaled(uint32_t n) {
    if (clock_scale != CLOCK_SCALE_ONE) {
        // The fraction is carried so that rounding does not add up. At scale 0x8000 (one half), 3
        // cycles give 0x18000: 1 is charged and 0x8000 kept. One more cycle gives 0x10000, so 1 is
        // charged and nothing kept: 4 cycles in, 2 out.
        uint64_t t = uint64_t(n) * clock_scale + clock_scale_remainder;
        clock_scale_remainder = uint32_t(t & 0xFFFF);
        n = uint32_t(t >> 16);
        if (n == 0) return;
    }
    fold_and_charge(n);
}

void charge_cycles_stepping(uint32_t n) { fold_and_charge(n); }

void charge_cycles_now(uint32_t n) { fold_and_charge(n); }

void flush_deferred_cycles() {
    if (burst_counter != nullptr && *burst_counter > 0) {
        uint32_t* slot = burst_counter;
        uint32_t c = *slot;
        *slot = 0;
        burst_counter = nullptr;
        // This takes the deferred cycles along as well; the block below serves the case of a
        // missing or empty burst slot.
        fold_and_charge(c);
        burst_counter = slot;
    }
    if (deferred_cycles > 0) {
        uint32_t d = deferred_cycles;
        deferred_cycles = 0;
        deferral_limit = 0;
        charge_now(d);
    }
}

// One device step of n cycles, in the fixed device order.
static void device_step(uint32_t n) {
    const SchedulerDeviceOps& ops = scheduler_device_ops;
    // The clock moves first, so a device that reads the time during its tick sees the end of the
    // step.
    psx_cycle_count += n;
    ops.sio_tick(n);
    ops.cdrom_tick(n);
    ops.dma_tick(n);
    ops.timers_tick(n);
    ops.vblank_advance(n);
    ops.spu_sample_tick();
}

// The unsigned minimum of the six deadline queries.
static uint32_t nearest_device_event() {
    const SchedulerDeviceOps& ops = scheduler_device_ops;
    uint32_t e = ops.vblank_countdown();
    // The full mask makes events count even when their interrupt is masked, since device state has
    // to advance at the right cycle either way. cycles_to_next_event passes i_mask instead.
    uint32_t v = ops.timers_next_event(0xFFFFFFFFu);
    if (v < e) e = v;
    v = ops.cdrom_next_event(0xFFFFFFFFu);
    if (v < e) e = v;
    v = ops.dma_next_tick();
    if (v < e) e = v;
    v = ops.sio_next_event(0xFFFFFFFFu);
    if (v < e) e = v;
    v = ops.spu_sample_next_event();
    if (v < e) e = v;
    return e;
}

// Inside an open run-until window, at its deadline: devices stay where they are; only the
// budget is watched.
static void window_check() {
    // The budget is looked at only when this deadline passes or a sync comes, so a window can
    // overrun. With a budget of 20000 and no sync, the check at 16384 lets it go on and the one at
    // 32768 ends it.
    next_event_cycle = psx_cycle_count + SCHED_MAX_STEP;
    if (run_until_budget == 0 || psx_cycle_count < run_until_start) return;
    if (psx_cycle_count - run_until_start <= run_until_budget) return;
    if (run_until_stop_mode) {
        run_until_active = false;
        run_until_budget = 0;
        run_until_reached = 1;
        // With the window inactive and the deadline at 0, the next charge runs a real catch-up
        // that gives the devices the time spent in the window.
        next_event_cycle = 0;
    } else if (run_until_callback != nullptr) {
        RunUntilCallback cb = run_until_callback;
        // Cleared before the call, so the callback fires once per window; the window itself stays
        // open until run_until_restore.
        run_until_callback = nullptr;
        cb(run_until_budget);
    }
}

void scheduler_add_cycles(uint32_t n) {
    if (lockstep_stepping) {
        // Lockstep replay does not advance the clock or the devices here; only a time override
        // lets the count move.
        if (time_override_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (run_until_active) {
        psx_cycle_count += n;
        if (psx_cycle_count >= next_event_cycle) window_check();
        return;
    }
    if (conservative_stepping) {
        const SchedulerDeviceOps& ops = scheduler_device_ops;
        ops.vblank_pace();
        for (uint32_t i = 0; i < n; ++i) {
            device_step(1);
            ops.vblank_pace();
        }
        devices_cycle = psx_cycle_count;
        // The devices are level, but no deadline was computed, so the first charge after this mode
        // is switched off catches up and sets one.
        next_event_cycle = 0;
        return;
    }
    psx_cycle_count += n;
    if (!in_scheduler && deadline_due()) scheduler_catch_up();
}

void scheduler_catch_up() {
    if (run_until_active) {
        window_check();
        return;
    }
    if (in_scheduler) return;
    if (post_load_probe_armed) ++catch_up_count;
    in_scheduler = true;
    const uint64_t target = psx_cycle_count;
    if (devices_cycle < target) {
        // The clock is wound back to where the devices stand and device_step counts it up again,
        // so each event happens at its own cycle and not at the CPU's later one.
        psx_cycle_count = devices_cycle;
        for (;;) {
            // Retries a VBlank that was held back by an exception handler or a card transfer
            // before choosing the next step.
            scheduler_device_ops.vblank_pace();
            const uint64_t now = psx_cycle_count;
            if (now >= target) break;
            const uint64_t remaining = target - now;
            uint32_t e = nearest_device_event();
            // A step of 0 would loop forever. A held-back VBlank reports 0 on every query, so the
            // walk goes cycle by cycle until it is raised.
            if (e == 0) e = 1;
            // With 250 cycles to go and a device event every 100, the steps are 99, 1, 99, 1 and
            // 50.
            const uint32_t step = remaining < e ? uint32_t(remaining) : e;
            // A step that lands exactly on the nearest event is split so the device sees
            // its event on a one-cycle step.
            if (step >= 2 && step == e) {
                device_step(e - 1);
                device_step(1);
            } else {
                device_step(step);
            }
        }
        devices_cycle = target;
    }
    if (sampler_period != 0 && sampler_callback != nullptr) {
        const uint64_t p = sampler_period;
        // Starts the schedule on first use, and again when the next sample lies more than one
        // period ahead, as after the clock was set back.
        if (sampler_next == 0 || sampler_next > target + p) {
            sampler_next = target + p;
        } else if (target >= sampler_next) {
            // Periods passed in one go are reported in a single call. With a period of 100, a
            // sample due at 1000 and the clock at 1250, c is 3 and the next sample is at 1300.
            const uint64_t c = (target - sampler_next) / p + 1;
            sampler_next += p * c;
            sampler_callback(target, c > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(c));
        }
    }
    scheduler_set_deadline();
    in_scheduler = false;
}

uint32_t scheduler_set_deadline() {
    // The deadline ends up at least 1 and at most SCHED_MAX_STEP cycles ahead, and earlier than
    // the device event if a sample is due first.
    uint32_t e = nearest_device_event();
    if (e == 0) e = 1;
    uint32_t step = e < SCHED_MAX_STEP ? e : SCHED_MAX_STEP;
    if (sampler_period != 0 && sampler_next > psx_cycle_count) {
        const uint64_t to_sample = sampler_next - psx_cycle_count;
        if (to_sample < step) step = uint32_t(to_sample);
    }
    next_event_cycle = psx_cycle_count + step;
    return step;
}

void scheduler_sync() {
    flush_deferred_cycles();
    if (run_until_active) {
        // The flush may already have run a catch-up; then no walk is needed and only the deadline
        // is worked out afresh.
        window_check();
    } else if (devices_cycle == psx_cycle_count) {
        scheduler_set_deadline();
    } else {
        scheduler_catch_up();
    }
}

uint32_t cycles_to_next_event() {
    const SchedulerDeviceOps& ops = scheduler_device_ops;
    const uint32_t m = i_mask;
    // Only sources that can interrupt count here: VBlank needs its mask bit, DMA is asked through
    // its masked query, and the SPU sample deadline is left out.
    uint32_t e = (m & 1u) ? ops.vblank_countdown() : 0xFFFFFFFFu;
    uint32_t v = ops.timers_next_event(m);
    if (v < e) e = v;
    v = ops.cdrom_next_event(m);
    if (v < e) e = v;
    v = ops.dma_next_event(m);
    if (v < e) e = v;
    v = ops.sio_next_event(m);
    if (v < e) e = v;
    return e;
}

static void burst_counter_drop() {
    // Cycles in the slot are discarded, not charged; window_open_common saves them in the snapshot
    // beforehand.
    if (burst_counter != nullptr) *burst_counter = 0;
    burst_counter = nullptr;
}

void scheduler_reset() {
    burst_counter_drop();
    deferred_cycles = 0;
    deferral_limit = 0;
    deferral_depth = 0;
    psx_cycle_count = 0;
    devices_cycle = 0;
    next_event_cycle = 0;
    in_scheduler = false;
    sampler_next = 0;
}

void scheduler_reset_after_load(CpuContext* cpu) {
    burst_counter_drop();
    deferred_cycles = 0;
    deferral_limit = 0;
    deferral_depth = 0;
    // The loaded devices are taken as level with the loaded clock. The next charge then finds
    // nothing to replay and only sets a deadline.
    devices_cycle = psx_cycle_count;
    next_event_cycle = 0;
    in_scheduler = false;
    idle_skip_forget();
    if (cpu != nullptr && !cpu_timing_restored) {
        cpu->muldiv_ready_cycle = psx_cycle_count;
        cpu->gte_ready_cycle = psx_cycle_count;
        for (uint8_t& c : cpu->load_delay) c = 0;
        cpu->load_delay_cursor = 0;
        cpu->last_load_reg = LOAD_REG_NONE;
        cpu->pending_load_reg = LOAD_REG_NONE;
        cpu->pending_load_latency = 0;
    }
    cpu_timing_restored = false;
    load_delay_clear();
    dispatch_poll_counters_reset();
}

void conservative_stepping_env() {
    env_switch_forget(conservative_switch);
    conservative_stepping = env_switch(conservative_switch);
}

int time_override_begin(uint64_t cycle) {
    // There is one slot for the saved count, so overrides do not nest.
    if (!lockstep_stepping || time_override_active) return 0;
    time_override_saved = psx_cycle_count;
    psx_cycle_count = cycle;
    time_override_active = true;
    return 1;
}

uint64_t time_override_end() {
    const uint64_t now = psx_cycle_count;
    if (time_override_active) {
        psx_cycle_count = time_override_saved;
        time_override_active = false;
    }
    return now;
}

static uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void scheduler_snapshot_take(SchedulerSnapshot* snap) {
    uint8_t oc[OVERCLOCK_STATE_SIZE];
    overclock_state_save(oc);
    snap->psx_cycle_count = psx_cycle_count;
    snap->next_event_cycle = next_event_cycle;
    snap->deferred_cycles = deferred_cycles;
    snap->deferral_limit = deferral_limit;
    snap->burst_counter = burst_counter;
    snap->burst_count = burst_counter ? *burst_counter : 0;
    snap->in_scheduler = in_scheduler ? 1 : 0;
    snap->deferral_depth = uint32_t(deferral_depth);
    snap->clock_scale_remainder = clock_scale_remainder;
    snap->overclock_override = le32(oc + 4);
    snap->overclock_guards_hold = le32(oc + 8);
}

// The fields every window end puts back: deferral state, burst counter, re-entry mark, depth.
static void restore_deferral_state(const SchedulerSnapshot* snap) {
    deferred_cycles = snap->deferred_cycles;
    deferral_limit = snap->deferral_limit;
    burst_counter = snap->burst_counter;
    // Writes through the saved pointer, so the slot must still exist when the window ends.
    if (burst_counter != nullptr) *burst_counter = snap->burst_count;
    in_scheduler = snap->in_scheduler != 0;
    deferral_depth = int32_t(snap->deferral_depth);
}

static bool window_open() {
    // Stop mode is tested too because reaching the budget clears run_until_active, while the
    // window stays open until run_until_end.
    return run_until_active || render_pass_window_active || run_until_stop_mode != 0;
}

static void window_open_common(SchedulerSnapshot* snap, uint64_t budget) {
    // Must come before the clearing below. Pending cycles are set aside, not charged, and return
    // when the window ends.
    scheduler_snapshot_take(snap);
    deferred_cycles = 0;
    deferral_limit = 0;
    burst_counter_drop();
    in_scheduler = false;
    run_until_start = psx_cycle_count;
    run_until_budget = budget;
    run_until_active = true;
    next_event_cycle = psx_cycle_count + SCHED_MAX_STEP;
}

int run_until_begin(SchedulerSnapshot* snap, uint64_t budget, RunUntilCallback callback) {
    if (snap == nullptr || window_open()) return 0;
    window_open_common(snap, budget);
    run_until_callback = callback;
    render_pass_window_active = true;
    return 1;
}

// Rewinds the clock whether or not the budget was passed, which fits because the devices stood
// still throughout. A null snapshot closes the window and leaves the clock where it is.
void run_until_restore(const SchedulerSnapshot* snap) {
    render_pass_window_active = false;
    run_until_active = false;
    run_until_callback = nullptr;
    run_until_budget = 0;
    if (snap == nullptr) return;
    psx_cycle_count = snap->psx_cycle_count;
    next_event_cycle = snap->next_event_cycle;
    restore_deferral_state(snap);
    // Rebuilds the layout scheduler_snapshot_take reads: remainder in bytes 0 to 3, the two flags,
    // reduced to 0 or 1, at 4 and 8, low byte first.
    uint8_t oc[OVERCLOCK_STATE_SIZE] = {};
    for (int i = 0; i < 4; ++i) {
        oc[i] = uint8_t(snap->clock_scale_remainder >> (8 * i));
        oc[4 + i] = uint8_t((snap->overclock_override ? 1u : 0u) >> (8 * i));
        oc[8 + i] = uint8_t((snap->overclock_guards_hold ? 1u : 0u) >> (8 * i));
    }
    overclock_state_load(oc);
}

int run_until_begin_stop(SchedulerSnapshot* snap, uint64_t budget) {
    if (snap == nullptr || window_open()) return 0;
    window_open_common(snap, budget);
    run_until_callback = nullptr;
    run_until_stop_mode = 1;
    run_until_reached = 0;
    return 1;
}

uint64_t run_until_elapsed() {
    if (!run_until_stop_mode) return 0;
    return psx_cycle_count + deferred_cycles - run_until_start;
}

int run_until_end(const SchedulerSnapshot* snap) {
    const bool reached = run_until_reached != 0;
    run_until_active = false;
    run_until_stop_mode = 0;
    run_until_reached = 0;
    run_until_budget = 0;
    if (snap == nullptr) return 0;
    // After the budget was reached the devices may have caught up past the snapshot, so the clock
    // keeps its time. Otherwise the window is undone and 1 is returned.
    if (!reached) {
        psx_cycle_count = snap->psx_cycle_count;
        next_event_cycle = snap->next_event_cycle;
    }
    restore_deferral_state(snap);
    return reached ? 0 : 1;
}
