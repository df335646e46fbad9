// The render-pass controller. A pass runs on the emulation thread at the caller's safe point:
// checked, GL begun, checkpointed, run inside a watchdog window (with the abort point live while
// the callback runs), ended, restored. The abort point is a sigsetjmp target; the watchdog and
// the device guard return to it from inside guest code, and the frames between hold plain data
// only. The restore runs on every path after the checkpoint.
#include "render/passes/render_pass_run.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "render/passes/pass_generations.h"
#include "render/passes/render_pass_checkpoint.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_guard.h"
#include "render/passes/stereo_diag.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/gpu_dma.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/session_frontend.h"

// Carries one pass through its stages and keeps the books on how it went. `ctl` holds what lasts
// between passes: statistics, the plan, the stamps that let a backup be reused, and the flags the
// watchdog and device guard raise. `run` holds the pass in progress and is cleared for each one
// that gets past the checks. The guards raise their flag before they jump out of the callback, and
// render_pass_run reads the flags afterwards to judge the image and name the fault. Enough faults
// disable passes until render_pass_reset.
uint8_t render_pass_active_flag = 0;
int32_t render_pass_fast_forward = 0;

namespace {

// Upper limit on interpreter steps for one pass_run_guest_range call, so that a range whose stop
// address is not reached still ends.
constexpr uint64_t SPAN_STEP_BUDGET = 1000000;

struct Controller {
    RenderPassStats stats;
    int32_t netplay_allowed;
    int32_t new_plan;
    int32_t plan_frames;
    int32_t device_read;
    int32_t watchdog_fired;
    // reuse_valid and the three stamps describe the machine right after the last restore. A new
    // pass may reuse the VRAM backup only if plan, cycle and store count all still match.
    int32_t reuse_valid;
    uint64_t reuse_plan, reuse_cycle, reuse_stores;
    int32_t running;
    // Set only while run_callback's frame is live below the callback. Jumping to abort_point at
    // any other time would land in a frame that has already returned.
    int32_t in_callback;
    uint64_t plan_seq;
    CpuContext* cpu;
    SchedulerSnapshot window;
    double ms_per_tick;
};
Controller ctl{};
sigjmp_buf abort_point;

// The pass's own working values live here, not on the stack, so that the abort return leaves
// them intact.
struct PassRun {
    int32_t kind, selector, ok, result;
    uint32_t arg;
    uint64_t leaks_before, digest_before, cycles_before;
    uint64_t t_start, t_checkpoint, t_run, t_end, t_restore;
};
PassRun run{};

// Any selector other than the two negative constants is a stereo eye: -1 gives kind 0, -2 gives
// kind 2, and 0 or 1 gives kind 1.
int32_t kind_of(int32_t selector) { return selector == PASS_SELECT_FRAME ? 0 : selector == PASS_SELECT_LOCAL ? 2 : 1; }

void fail(const char* reason, uint32_t status) {
    PassFailure& f = ctl.stats.last_failure;
    std::snprintf(f.reason, sizeof f.reason, "%s", reason);
    f.status = status;
}

// Has to run after the GL side has refused or when a checkpoint fails, as it overwrites the GL
// part of last_failure with the current diagnosis.
void copy_gl_diag() { render_pass_gl_ops.diag(&ctl.stats.last_failure.gl); }

double ticks_ms(uint64_t ticks) {
    // The factor is worked out on first use and kept; render_pass_reset leaves it alone.
    if (ctl.ms_per_tick == 0) ctl.ms_per_tick = 1000.0 / double(perf_frequency());
    return double(ticks) * ctl.ms_per_tick;
}

// Running average with a tenth of the weight on the new sample: 2.0 ms followed by a 4.0 ms sample
// gives 2.2 ms. An average of 0 means no sample yet, so the first one is taken whole.
void average(double* avg, double sample) { *avg = *avg == 0 ? sample : 0.1 * sample + 0.9 * *avg; }

// Skips every frame between the guest code and run_callback without running destructors, so those
// frames must not own anything that needs cleaning up.
[[noreturn]] void abort_pass() {
    ctl.in_callback = 0;
    siglongjmp(abort_point, 1);
}

// Steps 12 (normal path) and 13: the callback inside the abort point.
void run_callback(CpuContext* cpu, RenderPassCallback callback, void* data) {
    // The direct call returns 0 and runs the callback; a jump from abort_pass comes back here with
    // 1 and takes the else branch. The second argument 0 leaves the signal mask unsaved.
    if (sigsetjmp(abort_point, 0) == 0) {
        ctl.in_callback = 1;
        const int32_t r = callback(cpu, data, run.arg);
        ctl.in_callback = 0;
        run.ok = r != 0;
        // A callback that returns 0 gave up by itself. That counts as discarded, not as a fault,
        // and brings no rollback report.
        if (r == 0) ctl.stats.discarded++;
        if (render_pass_verify_enabled() && !render_pass_nesting_balanced()) {
            ctl.stats.verify_mismatch++;
            // Unbalanced nesting fails a stereo eye; for the other kinds it is only counted and
            // logged.
            if (run.kind == 1) run.ok = 0;
            std::fprintf(stderr,
                         "tanvelisk: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        }
    } else {
        ctl.in_callback = 0;
        // An abort skips the exits of the functions it jumps over, so nesting is reported here.
        // The text is copied because render_pass_rollback_report clears it later.
        if (render_pass_nesting_report(int32_t(ctl.window.deferral_depth)) > 0) ctl.stats.nesting_repairs++;
        std::snprintf(ctl.stats.abort_detail, sizeof ctl.stats.abort_detail, "%s", render_pass_nesting_text);
        run.ok = 0;
    }
}

}  // namespace

// The first reason that applies wins, so a disabled session reports 3 even during fast forward.
// Backend codes are passed on unchanged, and a backend 6 therefore looks the same as the
// controller's own "not at a safe point".
int32_t render_pass_availability(int32_t kind) {
    if (ctl.stats.disabled) return 3;
    if (netplay_active()) {
        // Local views are for netplay only, while frame passes and stereo eyes need the explicit
        // permission there. Outside netplay it is the other way round: kind 2 gets 4 and the
        // others go on.
        if (kind != 2 && !ctl.netplay_allowed) return 4;
    } else if (kind == 2) {
        return 4;
    }
    if (netplay_resimulating() || selfcheck_window_active() || rewind_browser_open() || lockstep_state != 0)
        return 4;
    if (render_pass_fast_forward) return 5;
    if (kind == 2 && netplay_local_view_blocked()) return 5;
    if (const int32_t code = render_pass_gl_ops.unavailable(kind)) return code;
    if (ctl.running || run_until_active || render_pass_window_active || run_until_stop_mode != 0 ||
        in_exception() || dma_ot_walk_next_event(&dma_gpu_walker) != 0xFFFFFFFFu)
        return 6;
    return 0;
}

uint32_t pass_availability() { return uint32_t(render_pass_availability(0)); }
uint32_t local_view_availability() { return uint32_t(render_pass_availability(2)); }

int32_t render_pass_run(CpuContext* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* data,
                        int32_t selector) {
    RenderPassStats& s = ctl.stats;
    PassFailure& f = s.last_failure;
    const int32_t kind = kind_of(selector);
    // Cleared at the start of each attempt, so the record describes the latest attempt even when
    // that one succeeds.
    f = PassFailure{};
    s.pass_attempts++;
    f.attempt = s.pass_attempts;
    f.plan = ctl.plan_seq;
    f.guest_cycle = scheduler_now();
    if (request != nullptr && request->size >= 16) {
        f.alpha_q16 = request->position;
        f.struct_size = request->size;
        f.rect[0] = request->x;
        f.rect[1] = request->y;
        f.rect[2] = request->w;
        f.rect[3] = request->h;
    }
    // The size test precedes the field tests, so a record that is too short is refused before its
    // rectangle is looked at. Position 0 and 65536 would be whole guest frames, hence the range 1
    // to 65535 for frame passes.
    if (request == nullptr || cpu == nullptr || callback == nullptr || request->size < 16 || request->w == 0 ||
        request->h == 0 || (kind == 0 && (request->position < 1 || request->position > 65535))) {
        s.argument_refused++;
        fail("arguments", uint32_t(render_pass_availability(kind)));
        return 0;
    }
    if (const int32_t code = render_pass_availability(kind)) {
        s.status_refused++;
        fail("status", uint32_t(code));
        return 0;
    }
    f.guest_cycle = scheduler_now();
    run = PassRun{};
    run.kind = kind;
    run.selector = selector;
    run.arg = kind == 0 ? request->position : kind == 1 ? uint32_t(selector) : 0;
    run.t_start = perf_counter();

    // The first frame pass of a plan captures; later ones may reuse its backup. Reuse requires
    // that the guest has neither advanced a cycle nor stored anything since the last restore, as
    // the backup would otherwise be out of date.
    const int32_t capture = kind == 0 && ctl.new_plan;
    const int32_t reuse = (kind == 1 || (kind == 0 && !capture)) && ctl.reuse_valid &&
                          ctl.reuse_plan == ctl.plan_seq && ctl.reuse_cycle == scheduler_now() &&
                          ctl.reuse_stores == guest_store_count;
    if (!render_pass_gl_ops.begin(kind, request->x, request->y, request->w, request->h, capture,
                                  kind == 0 ? ctl.plan_frames : 0, reuse)) {
        copy_gl_diag();
        s.begin_refused++;
        fail(f.gl.reason[0] ? f.gl.reason : "gl_begin", f.gl.status);
        return 0;
    }
    // Cleared only after begin succeeded, so a refused first pass leaves the capture to the next
    // attempt.
    ctl.new_plan = 0;
    run.leaks_before = render_pass_gl_ops.leaks();
    if (!render_pass_checkpoint(cpu)) {
        copy_gl_diag();
        s.checkpoint_refused++;
        const char* stage = render_pass_checkpoint_stage();
        // GL has already been opened, so it is closed as failed before leaving. Nothing in the
        // machine has run yet, and no restore is needed.
        render_pass_gl_ops.end(kind, 0, 0);
        fail(stage ? stage : "checkpoint", uint32_t(render_pass_availability(kind)));
        return 0;
    }
    const int32_t verify = render_pass_verify_enabled();
    // Taken before the watchdog window opens and compared with a second digest after both
    // restores.
    if (verify) run.digest_before = render_pass_state_digest(cpu);
    run.t_checkpoint = perf_counter();
    ctl.running = 1;
    ctl.device_read = 0;
    ctl.cpu = cpu;
    run.cycles_before = scheduler_now();
    if (kind == 1) stereo_eye_checkpoint(selector, run.cycles_before, run.digest_before);

    // The scheduler state goes into ctl.window, and run_until_restore later puts it back from
    // there. The flags for a local view are raised once the window is open and lowered before the
    // restore.
    run_until_begin(&ctl.window, render_pass_watchdog_cycles(), render_pass_watchdog_fire);
    if (kind == 2) {
        render_pass_active_flag = 1;
        ws_set_pass_flag(true);
    }
    run_callback(cpu, callback, data);
    // Cycles and the eye's view offset are read here because the restores below put the clock and
    // the machine state back.
    s.guest_cycles_last = scheduler_now() - run.cycles_before;
    if (kind == 1) {
        int32_t vx = 0, vy = 0, vz = 0;
        gte_pass_offset_get(&vx, &vy, &vz);
        stereo_eye_view(selector, vx, vy, vz);
    }
    run.t_run = perf_counter();

    // A pass whose drawing leaked outside its rectangle, or that read an uncheckpointed device,
    // ends as failed: its image is thrown away and it counts as a failed pass (with a rollback
    // report), so that such faults reach the disable limit.
    const uint64_t leaks = render_pass_gl_ops.leaks();
    if (leaks != run.leaks_before) s.vram_leaks += leaks - run.leaks_before;
    // All three must hold: no new leaks, no refused device read, and a callback that completed. An
    // abort has already cleared run.ok.
    const int32_t good = leaks == run.leaks_before && !ctl.device_read && run.ok;
    // A stereo eye passes its number on even when it failed; a frame pass passes its position only
    // for a good image and 0 otherwise.
    const uint32_t end_arg = kind == 1 ? run.arg : good && kind == 0 ? request->position : 0;
    const int32_t end_ok = render_pass_gl_ops.end(kind, end_arg, good);
    run.result = good && end_ok;
    run.t_end = perf_counter();

    render_pass_active_flag = 0;
    ws_set_pass_flag(false);
    // Machine first, then the scheduler window; ctl.running drops only when both are back, so
    // availability reports busy work until then.
    render_pass_restore(cpu);
    run_until_restore(&ctl.window);
    ctl.running = 0;
    // The stamps are taken after the restore, so another pass at the same point matches them. A
    // successful local view ends reuse.
    ctl.reuse_valid = kind != 2 || run.result == 0;
    ctl.reuse_plan = ctl.plan_seq;
    ctl.reuse_cycle = scheduler_now();
    ctl.reuse_stores = guest_store_count;
    run.t_restore = perf_counter();

    average(&s.avg_begin_ms, ticks_ms(run.t_checkpoint - run.t_start));
    average(&s.avg_guest_ms, ticks_ms(run.t_run - run.t_checkpoint));
    average(&s.avg_end_ms, ticks_ms(run.t_end - run.t_run));
    average(&s.avg_restore_ms, ticks_ms(run.t_restore - run.t_end));

    if (verify) {
        s.verify_checks++;
        const uint64_t after = render_pass_state_digest(cpu);
        // The digest covers the machine and verify_vram covers VRAM; VRAM is checked only if the
        // digest matched.
        if (after != run.digest_before || !render_pass_gl_ops.verify_vram()) {
            s.verify_mismatch++;
            // The machine did not come back as it was: the image is not to be trusted either.
            run.result = 0;
            if (kind == 1) stereo_eye_fail("restore_verify");
            if (s.verify_mismatch <= 8)
                std::fprintf(stderr, "tanvelisk: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             (unsigned long long)run.digest_before, (unsigned long long)after);
        }
    }
    const uint64_t now = perf_counter();
    s.last_pass_ms = ticks_ms(now - run.t_start);
    average(&s.avg_pass_ms, s.last_pass_ms);
    // Failed frame passes are charged too, since the time was spent either way.
    if (kind == 0) pass_note_cost(now - run.t_start);
    // A successful local view has its own counter and leaves here, so it is not counted in
    // `passes`.
    if (kind == 2 && run.result) {
        s.local_views++;
        netplay_render_pass_done();
        ctl.watchdog_fired = 0;
        return 1;
    }
    if (run.result) {
        s.passes++;
    } else if (leaks != run.leaks_before) {
        render_pass_rollback_report("VRAM write outside the pass rect");
    } else if (ctl.watchdog_fired) {
        render_pass_rollback_report("guest-cycle watchdog");
    } else if (ctl.device_read) {
        render_pass_rollback_report("read from an uncheckpointed device");
    }
    ctl.watchdog_fired = 0;
    // Runs after the restore, so presents that fell due are handled with the machine back in its
    // own state.
    if (kind == 0 && render_pass_gl_ops.service_presents) render_pass_gl_ops.service_presents();
    return run.result;
}

int32_t frame_pass_run(CpuContext* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* data) {
    return render_pass_run(cpu, request, callback, data, PASS_SELECT_FRAME);
}

int32_t local_view_run(CpuContext* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* data) {
    RenderPassStats& s = ctl.stats;
    s.local_attempts++;
    // Widened to 32 bits, so the sums cannot wrap. x 900 with w 200 gives 1100, beyond the 1024
    // columns, and is refused. A refusal here does not count in pass_attempts.
    if (request == nullptr || request->size < 16 || uint32_t(request->x) + request->w > 1024 ||
        uint32_t(request->y) + request->h > 512) {
        s.argument_refused++;
        s.last_failure = PassFailure{};
        fail("arguments", uint32_t(render_pass_availability(2)));
        return 0;
    }
    RenderPassRequest local = *request;
    local.position = 0;
    return render_pass_run(cpu, &local, callback, data, PASS_SELECT_LOCAL);
}

// Raises the aborted count and then totals the faults, which are counted where they occur. Leaks
// count per write, not per pass: 5 leaks, 2 watchdog hits and 1 refused read make 8 and disable
// passes.
void render_pass_rollback_report(const char* reason) {
    RenderPassStats& s = ctl.stats;
    s.aborted++;
    if (s.aborted <= 4) {
        const bool detail = render_pass_nesting_text[0] != '\0';
        std::fprintf(stderr, "tanvelisk: render pass rolled back (%s%s%s)\n", reason,
                     detail ? "; restored skipped exits: " : "", detail ? render_pass_nesting_text : "");
    }
    render_pass_nesting_text[0] = '\0';
    const uint64_t faults = s.vram_leaks + s.watchdog + s.device_reads;
    if (faults >= 8 && !s.disabled) {
        s.disabled = 1;
        std::fprintf(stderr, "tanvelisk: render passes disabled for this session after %u faults\n", 8u);
    }
}

// Does not return when the callback is running: the flag is set first because control goes
// straight to run_callback.
void render_pass_watchdog_fire(uint64_t) {
    RenderPassStats& s = ctl.stats;
    s.watchdog++;
    ctl.watchdog_fired = 1;
    if (s.watchdog <= 4 && ctl.cpu != nullptr)
        std::fprintf(stderr, "tanvelisk: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     ctl.cpu->pc, current_func, ctl.cpu->gpr[31], last_store_pc);
    if (ctl.in_callback) abort_pass();
}

int32_t render_pass_device_guard(uint32_t address, uint32_t width) {
    // Dropping the top three address bits makes the mirrors compare equal: 0xBF801801 becomes
    // 0x1F801801 and falls in the second range. The width is recorded but plays no part in the
    // decision.
    const uint32_t a = address & 0x1FFFFFFF;
    const bool refused = (a >= 0x1F801040 && a <= 0x1F80105F) || (a >= 0x1F801800 && a <= 0x1F801803) ||
                         (a >= 0x1F801820 && a <= 0x1F801827) || (a >= 0x1F801C00 && a <= 0x1F801FFF);
    if (!refused) return 1;
    RenderPassStats& s = ctl.stats;
    // Set before the jump, so that render_pass_run discards the image. Inside a callback the guard
    // does not return; elsewhere the read yields 0.
    ctl.device_read = 1;
    s.device_reads++;
    s.last_device_read = address;
    s.last_device_read_width = width;
    if (s.device_reads <= 4) {
        const uint32_t pc = ctl.cpu ? ctl.cpu->pc : 0, ra = ctl.cpu ? ctl.cpu->gpr[31] : 0;
        std::fprintf(stderr,
                     "tanvelisk: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     address, pc, current_func, ra, last_store_pc);
    }
    std::snprintf(s.last_failure.reason, sizeof s.last_failure.reason, "device_read");
    if (ctl.in_callback) abort_pass();
    return 0;
}

// Also lifts the session disable, as that flag is part of the statistics. The reuse stamps may
// stay, since they mean nothing while reuse_valid is 0.
void render_pass_reset() {
    ctl.stats = RenderPassStats{};
    std::memset(render_pass_write_refusals, 0, sizeof render_pass_write_refusals);
    ctl.netplay_allowed = 0;
    ctl.new_plan = 0;
    ctl.device_read = 0;
    ctl.reuse_valid = 0;
    ctl.watchdog_fired = 0;
    render_pass_active_flag = 0;
    pass_set_flip_shown(0);
    stereo_reset();
}

void render_pass_stats_copy(RenderPassStats* out) {
    *out = ctl.stats;
    // The dropped-write counters live outside ctl.stats and are merged into the copy here.
    std::memcpy(out->dropped, render_pass_write_refusals, sizeof out->dropped);
}

int32_t render_pass_set_netplay_allowed(int32_t on) {
    ctl.netplay_allowed = on != 0;
    return 1;
}
int32_t render_pass_netplay_allowed() { return ctl.netplay_allowed; }

void render_pass_plan_sequence_next() { ctl.plan_seq++; }
void render_pass_new_plan_clear() { ctl.new_plan = 0; }

// With 3 wanted and none planned, `wanted` grows by 3 and `refused` by 1. With 2 planned, `plans`
// grows by 1 and `planned` by 2. Nothing wanted and nothing planned changes no counter.
void render_pass_plan_note(uint32_t wanted, uint32_t planned) {
    ctl.stats.wanted += wanted;
    if (planned == 0) {
        if (wanted > 0) ctl.stats.refused++;
        return;
    }
    ctl.stats.plans++;
    ctl.stats.planned += planned;
}

void render_pass_plan_opened(int32_t frames) {
    // A new sequence number makes the backup of an earlier plan unusable for this one.
    ctl.plan_seq++;
    ctl.new_plan = 1;
    ctl.plan_frames = frames < 1 ? 1 : frames;
}

int32_t pass_set_view_offset(int32_t x, int32_t y, int32_t z) {
    if (!render_pass_window_active) return 0;
    gte_pass_offset_set(x, y, z);
    return 1;
}

int32_t pass_set_view(const PassViewRecord* r) {
    // Every check comes before the view is touched, so a refused record leaves it as it was.
    // Rotation is 4.12, so 4096 is 1.0 and entries are held within -1.0 to 1.0.
    if (!render_pass_window_active || r == nullptr || r->size < 76 || r->enable > 1 || r->flags > 0xFFFF) return 0;
    for (int32_t v : r->rotation)
        if (v < -4096 || v > 4096) return 0;
    for (int32_t v : r->translation)
        if (v < -65536 || v > 65536) return 0;
    if (r->enable && (r->proj_scale_x <= 0 || r->proj_scale_y <= 0)) return 0;
    GtePassView v{};
    // Starts from the current view, so fields not assigned below keep their values when it is
    // loaded back.
    gte_pass_view_save(&v);
    v.enable = int32_t(r->enable);
    v.m11 = r->rotation[0], v.m12 = r->rotation[1], v.m13 = r->rotation[2];
    v.m21 = r->rotation[3], v.m22 = r->rotation[4], v.m23 = r->rotation[5];
    v.m31 = r->rotation[6], v.m32 = r->rotation[7], v.m33 = r->rotation[8];
    v.off_x = r->translation[0], v.off_y = r->translation[1], v.off_z = r->translation[2];
    v.proj_enable = r->enable ? 1 : 0;
    v.proj_sx = r->proj_scale_x, v.proj_sy = r->proj_scale_y;
    v.proj_bx = r->proj_offset_x, v.proj_by = r->proj_offset_y;
    gte_pass_view_load(&v);
    return 1;
}

int32_t pass_run_guest_range(CpuContext* cpu, uint32_t start_pc, uint32_t stop_pc) {
    if (!render_pass_window_active) return 0;
    if (interp_run_range(cpu, start_pc, stop_pc, SPAN_STEP_BUDGET)) {
        ctl.stats.spans++;
        return 1;
    }
    ctl.stats.span_failures++;
    return 0;
}
