/*
 * Drives guest execution from one host loop and lets code deep inside it abandon its call stack.
 * Each pass picks a start PC, from a posted request or from the current thread's TCB, and runs
 * guest code until it returns or escapes. An escape stores a request in rl and jumps back to the
 * setjmp in scheduler_run, which clears leftover host state and acts on the request. Jumps happen
 * only on the fiber that entered the loop; a request from another fiber is latched and control
 * switches over first.
 */
#include "runtime/core/run_loop.h"

#include <csetjmp>
#include <cstdio>

#include "runtime/core/hook_context.h"
#include "platform/fiber.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_shadow.h"
#include "runtime/savestate/safe_point_hooks.h"
#include "runtime/trace/crash_report.h"

uint32_t pending_switch_back = 0;

namespace {

struct EscapeRequest {
    uint32_t kind;
    uint32_t tcb;
    uint32_t pc;
};

struct RunLoop {
    jmp_buf escape;
    uint8_t loop_active;
    EscapeRequest request;
    int32_t resume_pending;
    int32_t stop_requested;
    PsxFiber loop_fiber;     // the fiber scheduler_run was entered on (null before any conversion)
    bool request_latched;    // a request posted on another fiber waits for the loop's fiber
};
// The request lives in static storage because locals of scheduler_run changed after setjmp would
// be indeterminate after the jump.
RunLoop rl{};

// The fiber whose stack holds the escape: the one the loop was entered on, or, when the thread
// was converted later, the thread's own fiber.
PsxFiber loop_fiber() { return rl.loop_fiber != nullptr ? rl.loop_fiber : main_fiber; }

// The host-side state of a run abandoned by the escape.
void drop_abandoned_run() {
    // longjmp skips the frames that would have wound these counters and flags back, so they are
    // reset by hand here. Any new per-run host state that relies on a normal return needs a line
    // here too.
    host_call_depth_clear();
    hook_context_ops.restore(nullptr);
    overlay_shadow_end();
    dispatch_depth = 0;
    bail_pending = false;
    in_scheduler = false;
    if (burst_counter != nullptr) *burst_counter = 0;
    burst_counter = nullptr;
    deferral_depth = 0;
    deferred_cycles = 0;   // discarded, not committed
    overlay_irq_mode_clear();
}

}  // namespace

void scheduler_run(CpuContext* cpu) {
    rl.loop_active = 1;
    rl.request = EscapeRequest{};
    rl.request_latched = false;
    rl.loop_fiber = psx_fiber_current();
    register_current_stack();

    for (;;) {
        // Armed again on each pass. The buffer is valid only while scheduler_run is on the stack,
        // which is what loop_active tells the posting side.
        if (setjmp(rl.escape) != 0) {
            drop_abandoned_run();
            register_current_stack();
        }
        const EscapeRequest req = rl.request;
        if (req.kind == ESCAPE_ENDED || req.kind == ESCAPE_STOP) {
            rl.loop_active = 0;
            return;
        }
        uint32_t start;
        // A resume request with PC 0 falls through to the thread's saved context.
        if (req.kind == ESCAPE_RESUME_PC && req.pc != 0) {
            cpu->pc = req.pc;
            irq_check_set_pc(req.pc);
            start = req.pc;
        } else {
            const uint32_t t = current_tcb(cpu);
            if (tcb_valid(cpu, t)) {
                start = restore_context_from_tcb(cpu, t);
                if (!pc_is_resumable(start)) {
                    char line[128];
                    std::snprintf(line, sizeof line, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X",
                                  t, start);
                    crash_line(line);
                }
            } else {
                start = cpu->pc;   // threads not set up, as at power-on
            }
            cpu->pc = start;
        }
        // The request is consumed before guest code runs, so it cannot be acted on twice.
        rl.request = EscapeRequest{};

        bios_backend_notify(cpu, start);

        // The thread that changed to the one whose code just returned takes over again.
        const uint32_t back = pending_switch_back;
        // Switching back to the thread that is already current is ruled out, and the pending value
        // is cleared so that the switch happens once.
        if (tcb_valid(cpu, back) && back != current_tcb(cpu)) {
            pending_switch_back = 0;
            // Must be set before the next pass: a run-TCB request takes the branch that reads
            // current_tcb, not the tcb field of the request.
            current_tcb_set(cpu, back);
            rl.request = EscapeRequest{ESCAPE_RUN_TCB, back, 0};
            continue;
        }
        uint32_t pc = 0;
        // Both a nonzero result and a nonzero PC are needed to go on; otherwise the loop ends
        // normally.
        if (rb_scheduler_continue(cpu, &pc) != 0 && pc != 0) {
            rl.request = EscapeRequest{ESCAPE_RESUME_PC, 0, pc};
            continue;
        }
        rl.request = EscapeRequest{ESCAPE_ENDED, 0, 0};
        rl.loop_active = 0;
        return;
    }
}

// The request is stored before the jump or switch, since nothing after either runs in this call.
// Callers must not expect control back, and the frames being jumped over must hold no objects that
// need destructors.
void scheduler_escape_post(uint32_t kind, uint32_t tcb, uint32_t pc) {
    if (!rl.loop_active) crash_line("scheduler escape posted while the run loop is not running");
    rl.request = EscapeRequest{kind, tcb, pc};
    // Without fibers home is null and the jump is made directly.
    const PsxFiber home = loop_fiber();
    if (home != nullptr && psx_fiber_current() != home) {
        // A jump never crosses fibers: the loop's own fiber takes the request when it resumes.
        rl.request_latched = true;
        psx_fiber_switch(home);
        crash_line("scheduler escape: a fiber resumed after handing its request to the run loop");
    }
    std::longjmp(rl.escape, 1);
}

// Meant for the loop's fiber once it runs again. On any other fiber it returns and leaves the
// request latched.
void scheduler_escape_take_latched() {
    if (!rl.request_latched || !rl.loop_active) return;
    const PsxFiber home = loop_fiber();
    if (home != nullptr && psx_fiber_current() != home) return;
    rl.request_latched = false;
    std::longjmp(rl.escape, 1);
}

void resume_at(uint32_t pc) {
    if (pc == 0 || pc == EXCEPTION_SENTINEL_EPC || !rl.loop_active) {
        char line[128];
        // A bad PC takes precedence: the missing-loop message is chosen only when the PC itself is
        // usable.
        if (!rl.loop_active && pc != 0 && pc != EXCEPTION_SENTINEL_EPC)
            std::snprintf(line, sizeof line, "savestate restore: resume PC 0x%08X with no run loop to resume in", pc);
        else
            std::snprintf(line, sizeof line, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        crash_line(line);
    }
    // The pending flag and the interrupt check's PC are set first because the post does not
    // return.
    rl.resume_pending = 1;
    irq_check_set_pc(pc);
    scheduler_escape_post(ESCAPE_RESUME_PC, 0, pc);
}

bool resume_pending() { return rl.resume_pending != 0; }
void resume_pending_clear() { rl.resume_pending = 0; }

// With the loop running this leaves through the escape. Otherwise only the flag is set, and it
// stays until scheduler_clear_stop or a reset.
void scheduler_request_stop() {
    rl.stop_requested = 1;
    if (rl.loop_active) scheduler_escape_post(ESCAPE_STOP, 0, 0);
}

bool scheduler_stop_requested() { return rl.stop_requested != 0; }
void scheduler_clear_stop() { rl.stop_requested = 0; }
bool scheduler_loop_active() { return rl.loop_active != 0; }

void run_loop_reset() {
    // The jump buffer keeps its old content, but with loop_active at 0 a latched request is no
    // longer taken.
    rl.loop_active = 0;
    rl.request = EscapeRequest{};
    rl.resume_pending = 0;
    rl.stop_requested = 0;
    rl.loop_fiber = nullptr;
    rl.request_latched = false;
    pending_switch_back = 0;
}
