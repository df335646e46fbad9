/*
 * Brings the emulated console to its power-on state and runs the guest until a limit is met.
 * Power-on works from the inside out: core, BIOS, CPU context, devices, then GPU and scheduler, so
 * the later steps find the earlier ones ready. A run borrows two hooks, the GPU's present callback
 * to count frames and the scheduler's sampler to compare cycles and PC, and hands both back when
 * it ends. The callbacks take no user pointer, so a run's progress lives in one file-wide record
 * and runs cannot nest.
 */
#include "runtime/machine/machine.h"

#include "runtime/cdrom/cdrom.h"
#include "runtime/core/arenas.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bios_image.h"
#include "runtime/core/bus.h"
#include "runtime/core/callout.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/hle_bios.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/icache.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/timers.h"
#include "runtime/gte/gte.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/vram_dirty.h"
#include "runtime/overlay/bios_backend.h"

namespace {

void core_power_on() {
    memory_map_reset();
    bus_reset();
    arenas_reset();
    io_dispatch_reset();
    ram_tracking_reset();
    scheduler_device_ops_default();
    dma_device_ops_default();
    scheduler_reset();
    // The remainder goes back to zero with the scale, so no fraction of a cycle is carried over
    // from an earlier machine.
    clock_scale = CLOCK_SCALE_ONE;
    clock_scale_remainder = 0;
    irq_reset();
    exception_diag_reset();
    fault_reports_reset();
    interp_reset();
    icache_reset();
    callout_reset();
    dynamic_dispatch_reset();
    dispatch_reset();
    dispatch_tables_set(nullptr, nullptr);
    bios_dispatch_reset();
    dispatch_trace_reset();
    code_guard_reset();
    guest_threads_reset();
    run_loop_reset();
    hle_bios_reset();
    hle_bios_configure(false, false);
}

// Runs only when a BIOS path is given, so the image id and the 8 MB choice take effect only then.
// An id with no registered backend is passed over and the image is still loaded.
void load_bios(const MachineChoices& c) {
    if (c.bios_image_id != nullptr) {
        bios_backend_registry_reset();
        if (const BiosBackend* backend = bios_backend_find(c.bios_image_id)) bios_backend_activate(backend);
    }
    // After a core reset the size is requested either way, which also withdraws an earlier 8 MB
    // request; without one, only a wish for 8 MB is passed on.
    if (c.reset_core || c.ram_8mb) ram_8mb_request(c.ram_8mb ? 1 : 0);
    load_bios_image(c.bios_path);
}

void gpu_power_on_software(bool pal) {
    soft_raster_reset();
    renderer_backend_reset();
    gpu_state_power_on();
    gpu_vram_dirty_reset();
    gpu_ports_reset();
    gpu_vblank_reset();
    g_render_ops = &soft_backend_ops;
    g_render_type = 0;
    // Set before the final reset, which then starts from the chosen video standard.
    gpu_set_pal_default(pal ? 1 : 0);
    gpu_reset_with_video_mode();
}

}  // namespace

void machine_cpu_reset() {
    cpu_context_init(&g_cpu);
    // The derived GTE registers as a load leaves them (LZCR counts the 32 zero bits of LZCS),
    // so a snapshot reloaded at once gives the same digests as the live machine.
    gte_normalize_registers(&g_cpu);
    icache_reset();
    // Stored after cpu_context_init, which would wipe them.
    g_cpu.read32 = bus_read32;
    g_cpu.write32 = bus_write32;
    g_cpu.read16 = bus_read16;
    g_cpu.write16 = bus_write16;
    g_cpu.read8 = bus_read8;
    g_cpu.write8 = bus_write8;
}

void machine_power_on(const MachineChoices& c) {
    if (c.reset_core) core_power_on();
    if (c.bios_path != nullptr) load_bios(c);

    machine_cpu_reset();
    g_cpu.pc = 0xBFC00000;
    g_cpu.cop0[COP0_SR] = 0x00400000;
    // The controller keeps a pointer into g_cpu, so the context must stay where it is while the
    // machine runs.
    irq_bind_cause_word(&g_cpu.cop0[COP0_CAUSE]);

    set_video_standard(c.pal ? 1 : 0);
    vblank_reset();
    idle_skip_power_on();   // no loop watched and no skips counted from an earlier machine

    // Devices, in the console's power-on order.
    dma_reset();
    mdec_reset();
    timers_reset();
    exception_state_reset();
    sio_reset();
    conservative_stepping_env();
    pad_reset_all();
    for (int port = 0; port < 2; ++port) pad_set_connected(port, c.pad_connected[port] ? 1 : 0);
    spu_reset();
    if (c.reset_core) {
        cdrom_shutdown();   // no disc of an earlier machine stays in the drive
        cdrom_reset();
    }
    cdrom_init(c.disc_path);

    if (c.software_gpu) gpu_power_on_software(c.pal);
    else gpu_set_pal_default(c.pal ? 1 : 0);
    // Comes last and whatever reset_core says, so nothing the device resets above left in the
    // scheduler outlives power-on.
    scheduler_reset();
}

namespace {

struct RunState {
    MachineRunLimit limit;
    MachineFrameHook hook;
    PresentCallback chained;
    uint64_t start_cycle;
    uint32_t frames;
    bool reached;
};
// Holds values only during machine_run_until. A hook that started another run would overwrite the
// counts and the saved present callback of the first.
RunState run{};

void stop_at_limit() {
    run.reached = true;
    scheduler_request_stop();
}

// The callback found at the start runs first, then the hook, then the limit test, so with a limit
// of 3 the hook still sees frame 3 before the stop is requested.
void run_frame() {
    run.frames += 1;
    if (run.chained != nullptr) run.chained();
    if (run.hook != nullptr) run.hook(run.frames);
    if (run.limit.frames != 0 && run.frames >= run.limit.frames) stop_at_limit();
}

// The cycle limit counts from the start of the run, not from power-on. Once a limit is reached,
// further samples are ignored.
void run_sample(uint64_t now, uint32_t) {
    if (run.reached) return;
    if (run.limit.cycles != 0 && now - run.start_cycle >= run.limit.cycles) stop_at_limit();
    else if (run.limit.pc != 0 && g_cpu.pc == run.limit.pc) stop_at_limit();
}

}  // namespace

MachineRunResult machine_run_until(const MachineRunLimit& limit, MachineFrameHook hook) {
    run = RunState{limit, hook, gpu_present_callback(), scheduler_now(), 0, false};
    const uint32_t saved_period = sampler_period;
    const SamplerCallback saved_sampler = sampler_callback;
    const uint64_t saved_next = sampler_next;
    if (limit.cycles != 0 || limit.pc != 0) {
        // A catch-up at least every cycle while a PC is watched; a cycle limit only needs one
        // catch-up near its end, so it samples in steps of at most 1/16 of the remaining span.
        sampler_period = limit.pc != 0 ? 1 : uint32_t(limit.cycles < 16 ? 1 : (limit.cycles / 16 < 4096 ? limit.cycles / 16 : 4096));
        sampler_callback = run_sample;
        // Drops the due time left by the previous sampler, which belonged to another period.
        sampler_next = 0;
    }
    gpu_set_present_callback(run_frame);
    scheduler_run(&g_cpu);
    // The stop request has done its work; left set, it would carry over into the next run.
    scheduler_clear_stop();
    gpu_set_present_callback(run.chained);
    sampler_period = saved_period;
    sampler_callback = saved_sampler;
    sampler_next = saved_next;
    // Built before the record is cleared on the next line, since it reads the counts from it.
    const MachineRunResult result{run.frames, scheduler_now() - run.start_cycle, run.reached};
    run = RunState{};
    return result;
}
