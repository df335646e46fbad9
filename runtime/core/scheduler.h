// Guest cycle clock and device scheduler. All guest time is one 64-bit count of CPU cycles at
// 33,868,800 Hz. Devices keep their own countdowns; when the count reaches the deadline the
// catch-up advances every device in steps that never jump over the nearest device event.
#pragma once
#include <cstdint>

#include "runtime/core/lockstep.h"

struct CpuContext;

constexpr uint32_t PSX_CPU_HZ = 33868800;
constexpr uint32_t CLOCK_SCALE_ONE = 0x10000;     // 16.16 1.0
constexpr uint32_t SCHED_MAX_STEP = 0x4000;       // the deadline is never further ahead
constexpr uint32_t SCHED_BATCH_MAX = 64;          // charge batch outside translated code

// Clock state (emulation thread only).
extern uint64_t psx_cycle_count;       // cycles counted so far (the CPU's time)
extern uint64_t devices_cycle;         // cycle up to which every device has been advanced
extern uint32_t deferred_cycles;       // charged, not yet added to psx_cycle_count
extern uint32_t deferral_limit;        // batch size of the open batch, 0 when none
extern int32_t deferral_depth;         // nesting of translated functions; >0: charges only accumulate
extern uint32_t* burst_counter;        // external cycle counter slot; null unless installed
extern uint64_t next_event_cycle;      // deadline; 0 = none, the next charge catches up
extern bool in_scheduler;              // set while a catch-up steps the devices
extern uint32_t clock_scale;           // 16.16 factor applied to instruction charges
extern uint32_t clock_scale_remainder; // fraction carried between scaled charges (low 16 bits)
extern bool conservative_stepping;     // PSX_EVENT_STEP_CONSERVATIVE is exactly "1"
extern bool time_override_active;
extern uint64_t time_override_saved;

// Run-until windows (render passes, mod guest calls).
using RunUntilCallback = void (*)(uint64_t budget);
extern bool render_pass_window_active;
extern bool run_until_active;
extern uint64_t run_until_start;
extern uint64_t run_until_budget;
extern RunUntilCallback run_until_callback;
extern uint8_t run_until_stop_mode;
extern uint8_t run_until_reached;

// Periodic sampler (the call-profile sampler installs itself here).
using SamplerCallback = void (*)(uint64_t now, uint32_t count);
extern uint32_t sampler_period;
extern SamplerCallback sampler_callback;
extern uint64_t sampler_next;

// Post-load probe: while armed (by the frontend after a state load) catch-ups are counted.
extern bool post_load_probe_armed;
extern uint64_t catch_up_count;

// Set by the snapshot loader when it restored the CPU timing section; scheduler_reset_after_load
// then keeps the context's interlock state, and clears the mark either way.
extern bool cpu_timing_restored;

// The copy of the scheduler state taken for a run-until window.
struct SchedulerSnapshot {
    uint64_t psx_cycle_count;
    uint64_t next_event_cycle;
    uint32_t deferred_cycles;
    uint32_t deferral_limit;
    uint32_t* burst_counter;
    uint32_t burst_count;          // 0 when no counter
    uint32_t in_scheduler;
    uint32_t deferral_depth;
    uint32_t clock_scale_remainder;
    uint32_t overclock_override;
    uint32_t overclock_guards_hold;
};

// The device contract: the calls the scheduler makes, in the scheduler's fixed order. Production
// holds the real device functions; tests may install fakes and put the real ones back with
// scheduler_device_ops_default.
struct SchedulerDeviceOps {
    uint32_t (*vblank_countdown)();
    uint32_t (*timers_next_event)(uint32_t mask);
    uint32_t (*cdrom_next_event)(uint32_t mask);
    uint32_t (*dma_next_tick)();
    uint32_t (*dma_next_event)(uint32_t mask);
    uint32_t (*sio_next_event)(uint32_t mask);
    uint32_t (*spu_sample_next_event)();
    void (*sio_tick)(uint32_t n);
    void (*cdrom_tick)(uint32_t n);
    void (*dma_tick)(uint32_t n);
    void (*timers_tick)(uint32_t n);
    void (*vblank_advance)(uint32_t n);
    void (*spu_sample_tick)();
    void (*vblank_pace)();
};
extern SchedulerDeviceOps scheduler_device_ops;
void scheduler_device_ops_default();

// Cycle accounting.
uint64_t scheduler_now();                 // psx_cycle_count + deferred_cycles + burst count
void charge_cycles_slow(uint32_t n);      // the full charge rule; charge_cycles' out-of-line path
void charge_cycles_scaled(uint32_t n);    // scale by clock_scale, then charge at once
void charge_cycles_stepping(uint32_t n);  // fold the deferred cycles and charge at once
void charge_cycles_now(uint32_t n);       // fold the deferred cycles and charge at once (interlocks)
void flush_deferred_cycles();             // fold burst count and deferred cycles into the clock
void scheduler_add_cycles(uint32_t n);    // account n cycles, stepping devices in stepping modes

// Device stepping.
void scheduler_catch_up();                // bring devices up to psx_cycle_count; sampler; deadline
uint32_t scheduler_set_deadline();        // set next_event_cycle; returns the step
void scheduler_sync();                    // flush, then catch up; before every I/O access
uint32_t cycles_to_next_event();          // nearest unmasked interrupt source, 0xFFFFFFFF if none

void scheduler_reset();                               // power-on
void scheduler_reset_after_load(CpuContext* cpu);     // after a snapshot load (cpu may be null)
void conservative_stepping_env();                     // reads PSX_EVENT_STEP_CONSERVATIVE

// Lockstep time override.
int time_override_begin(uint64_t cycle);  // 1 started, 0 refused
uint64_t time_override_end();

// Run-until windows.
void scheduler_snapshot_take(SchedulerSnapshot* snap);
int run_until_begin(SchedulerSnapshot* snap, uint64_t budget, RunUntilCallback callback);
void run_until_restore(const SchedulerSnapshot* snap);
int run_until_begin_stop(SchedulerSnapshot* snap, uint64_t budget);
uint64_t run_until_elapsed();
int run_until_end(const SchedulerSnapshot* snap);

// True while charges take the stepping path (lockstep replay or conservative stepping).
inline bool scheduler_stepping() { return lockstep_stepping != 0 || conservative_stepping; }

// Charge n cycles with deferral. The common cases (inside translated code, or a small charge
// inside an open batch) stay inline: an add and a compare.
inline void charge_cycles(uint32_t n) {
    if (clock_scale == CLOCK_SCALE_ONE && !scheduler_stepping() && !in_scheduler &&
        burst_counter == nullptr) {
        uint32_t d = deferred_cycles + n;
        if (d >= n) {   // no 32-bit overflow
            if (deferral_depth > 0) {
                deferred_cycles = d;
                return;
            }
            if (deferred_cycles != 0 && d < deferral_limit) {
                deferred_cycles = d;
                return;
            }
        }
    }
    charge_cycles_slow(n);
}
