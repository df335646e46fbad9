/*
 * Decides at guest check points whether an interrupt is taken, and runs the guest's handler for it
 * on the host stack. check_interrupts_core sorts each check into a cheap counted path or a slow
 * path with services and a delivery gate, which ends in deliver(). That enters the exception, runs
 * the handler inside a setjmp loop, and restores or keeps registers depending on which thread is
 * current afterwards. The exit functions reach that loop by longjmp, directly or through a latch
 * when they run on another fiber. A thread change is either posted to the run loop or deferred to
 * a later check. Nearly all state shared between these steps is in ex.
 */
#include "runtime/core/exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/trace/crash_report.h"
#include "runtime/trace/event_ring.h"
#include "runtime/core/hook_context.h"
#include "platform/env.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/debug_hooks.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/idle_skip_poll.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/lockstep_hooks.h"
#include "runtime/core/lockstep_irq.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_shadow.h"
#include "runtime/savestate/safe_point_hooks.h"

// While nonzero this takes precedence over ex.pc_hint as the PC of a check; see effective_hint.
uint32_t dirty_safe_resume_pc = 0;
// 0 stands for a translated block end, 1 to 6 for the interpreter's sites listed in
// savestate_safe_at.
uint32_t safe_point_site = 0;
IrqCheckCounters irq_counters{};

namespace {

constexpr uint32_t SR_IEC = 1u << 0;
constexpr uint32_t SR_IM2 = 1u << 10;
constexpr uint32_t SR_BEV = 1u << 22;
// A controller line reaches the CPU through IP2, so taking it needs both the global enable and
// this mask bit.
constexpr uint32_t SR_IEC_IM2 = SR_IEC | SR_IM2;
constexpr uint32_t CAUSE_BD = 1u << 31;
constexpr uint32_t CAUSE_IP2 = 1u << 10;
constexpr uint32_t SERVICE_PERIOD = 0x4000;   // fast-path and evaluating checks between services
constexpr uint64_t COOLDOWN_UNCHANGED = 0x2000;
constexpr uint64_t COOLDOWN_ACKED = 0x80;

struct ExceptionState {
    // Interrupt check.
    uint32_t pc_hint;
    // With irq_check_cycle this identifies the last recorded check. A further check at the same PC
    // and cycle can be skipped, as nothing has moved since.
    uint32_t irq_check_pc;
    uint64_t irq_check_cycle;
    uint16_t irq_gate_state;
    uint32_t last_logged_istat;
    // Running exception.
    uint8_t in_exception;
    // Number of deliver() calls in progress. in_exception is only a flag, so this is what tells a
    // nested exception from the first.
    int32_t nesting;
    // Set by the guest's rfe. The exit itself waits for the jump that follows, in
    // exception_return_jump.
    int32_t return_requested;
    uint32_t exit_reason;   // 0 normal, 1 return requested, 2 thread change, 3 sentinel EPC
    uint32_t real_epc;
    uint64_t seq;
    // The fiber whose stack holds the frame that jmpbuf points to; a longjmp to it is valid only
    // from there.
    PsxFiber exception_fiber;
    jmp_buf jmpbuf;
    // Exit code left by another fiber for exception_fiber to carry out; 0 means none.
    int32_t exit_latch;
    // Scheduler time before which no new interrupt is taken; 0 means no cooldown is set.
    uint64_t cooldown_until;
    // Deferred thread change.
    uint8_t deferred_pending;
    // The interrupted thread's TCB, still current while the change is pending; deferred_to is the
    // one the handler chose.
    uint32_t deferred_from;
    uint32_t deferred_to;
    int32_t host_call_depth;
};
ExceptionState ex{};

// Switches read once (power-on forgets them).
int32_t clear_resume_latch_setting = -2;   // -2 unread
int32_t same_thread_policy = -2;           // -2 unread
EnvSwitch defer_switch_env{"PSX_DEFER_SWITCH", EnvRule::DefaultOn};

// Base 0 accepts decimal, 0x and octal forms: "010" gives 8. ok is false only when no digits were
// read, so trailing text is ignored and "3x" gives 3.
int32_t parse_int(const std::string& v, bool* ok) {
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 0);
    *ok = end != v.c_str();
    return int32_t(n);
}

int32_t clear_resume_latch() {
    if (clear_resume_latch_setting == -2) {
        std::string v = env_string("PSX_EXC_CLEAR_RESUME_LATCH");
        bool ok = false;
        // An unset variable means on. Text without a number parses as 0 and so turns the latch
        // clearing off.
        clear_resume_latch_setting = v.empty() ? 1 : parse_int(v, &ok);
    }
    return clear_resume_latch_setting;
}

int32_t same_thread_restore_policy() {
    if (same_thread_policy == -2) {
        std::string v = env_string("PSX_SAME_THREAD_RESTORE");
        bool ok = false;
        int32_t n = v.empty() ? -1 : parse_int(v, &ok);
        // Unparsable or out-of-range text falls back to -1, the automatic choice. That choice is
        // made again on each call below, because the self-check can become active after the
        // setting was read.
        same_thread_policy = (!ok || n < -1 || n > 3) ? -1 : n;
    }
    int32_t p = same_thread_policy;
    if (p < 0) p = selfcheck_active() ? 3 : 1;
    return p;
}

// The low six SR bits are a stack of three mode/enable pairs. Entry shifts them up by one pair and
// leaves the current pair zero, which disables interrupts: 0x401 becomes 0x404, and sr_pop turns
// 0x404 back into 0x401.
inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xF) << 2); }
inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xF); }
inline uint32_t pending_lines() { return i_stat & i_mask & IRQ_LINE_MASK; }
inline uint32_t effective_hint() { return dirty_safe_resume_pc != 0 ? dirty_safe_resume_pc : ex.pc_hint; }
// The mask drops the segment bits and the offset within 512 KB, so 0xBFC00180 and 0x9FC00180 both
// match.
inline bool in_bios_window(uint32_t pc) { return (pc & 0x1FF80000) == 0x1FC00000; }

void safe_point_services(CpuContext* cpu, uint32_t hint) {
    savestate_service(cpu, hint);
    netplay_safe_point_hook(cpu, hint);
    selfcheck_bb_edge(cpu, hint);
    rewind_safe_point_hook(cpu, hint);
    debug_safe_point_poll();
    exit_request_safe_point();
}

// The common tail of both fast paths: counted, and every 16,384th runs the safe-point services.
void fast_path(CpuContext* cpu) {
    irq_counters.irq_check_fast_count += 1;
    if (irq_counters.irq_check_fast_count % SERVICE_PERIOD == 0) safe_point_services(cpu, ex.pc_hint);
    lower_debug_depth();
}

void set_gate(uint16_t state, uint32_t refusal) {
    // Only a change of gate state is logged, so a refusal that repeats at every check gives one
    // event instead of flooding the ring.
    if (state != ex.irq_gate_state && refusal != 0) event_ring_push(2, refusal, 0);
    ex.irq_gate_state = state;
}

// Where a TCB is current: the word at the address held at 0x108 (0 when that word is 0).
uint32_t read_current_tcb(CpuContext* cpu) { return current_tcb(cpu); }

// Follows the vector the CPU would use, chosen by BEV as it was at entry. The RAM vector's low
// half is sign-extended: words 0x3C1A0001 and 0x275A8000 give 0x10000 - 0x8000 = 0x8000, left in
// register 26. The register is written because the handler may expect what the skipped pair would
// have loaded.
uint32_t handler_address(CpuContext* cpu, uint32_t entry_sr) {
    if (entry_sr & SR_BEV) return 0xBFC00180;
    // The vector holds lui rt, hi / addiu rt, rt, lo: run as that pair.
    const uint32_t w0 = cpu->read32(0x80000080);
    const uint32_t w1 = cpu->read32(0x80000084);
    const uint32_t handler = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFF)));
    const uint32_t rt = (w1 >> 16) & 31;
    if (rt != 0) cpu->gpr[rt] = handler;
    return handler;
}

// The entry candidate for EPC: the hint, or with a resume pending and no hint the context's PC.
uint32_t epc_candidate(CpuContext* cpu, uint32_t hint) {
    if (hint != 0 || !resume_pending()) return hint;
    const uint32_t c = cpu->pc;
    if (c == 0 || (c & 3)) return 0;
    if ((c & 0x1FFFFFFC) < guest_ram_size || in_bios_window(c)) return c;
    return 0;
}

// A word-aligned RAM address is accepted as it is; one in the BIOS window must also be known as
// resumable. A refusal makes deliver() fall back to the sentinel EPC.
bool epc_usable(uint32_t c) {
    if (c == 0 || (c & 3)) return false;
    if ((c & 0x1FFFFFFF) < guest_ram_size) return true;
    return in_bios_window(c) && pc_is_resumable(c);
}

// Everything the interrupted code had going that the handler must not see or change.
struct EntryContext {
    ModHookState mod_hooks;
    PsxFiber exception_fiber;
    int32_t exit_latch;
    int32_t in_interpreter;
    uint32_t dirty_safe_resume_pc;
    int32_t exec_phase;
    int32_t dispatch_depth;
    int32_t host_call_depth;
    jmp_buf jmpbuf;
};

// Algorithm 6: the handler made another thread current.
void thread_change_after_exception(CpuContext* cpu, uint32_t entry_tcb, uint32_t exit_tcb, uint32_t epc,
                                   uint32_t entry_sr, const uint32_t* entry_gpr, uint32_t entry_hi,
                                   uint32_t entry_lo) {
    // From here there are three outcomes: nothing happens, the change is deferred with the old
    // thread put back, or the run loop is asked to start the new thread.
    if (entry_tcb == 0 || exit_tcb == 0 || entry_tcb == exit_tcb) return;
    if (!hle_scheduler_enabled()) return;
    // A TCB whose status word is not in use holds no thread that could be started.
    if (cpu->read32(exit_tcb) != TCB_STATUS_IN_USE) return;
    if (overlay_shadow_abort_request()) {
        lower_debug_depth();
        return;
    }
    const bool resumable = epc != 0 && epc != EXCEPTION_SENTINEL_EPC && (epc & 3) == 0 && pc_is_resumable(epc);
    // Deferring is for interrupted code above the first 64 KB of RAM (0x80012340 qualifies,
    // 0x80000C80 does not) that has overlay or dispatch frames on the host stack. Those frames can
    // only go on with the old thread's registers.
    if (defer_switch_enabled() && (epc & 0x1FFF0000) != 0 && (overlay_irq_mode_get() != 0 || dispatch_depth != 0) &&
        resumable) {
        // The interrupted code keeps running in the old thread until the next safe point.
        std::memcpy(cpu->gpr, entry_gpr, sizeof cpu->gpr);
        cpu->gpr[0] = 0;
        cpu->hi = entry_hi;
        cpu->lo = entry_lo;
        cpu->cop0[COP0_SR] = entry_sr;
        cpu->pc = epc;
        // The guest's current-thread pointer has to go back along with the registers.
        // consume_deferred_switch compares it with deferred_from and drops the change if they
        // differ.
        current_tcb_set(cpu, entry_tcb);
        ex.deferred_from = entry_tcb;
        ex.deferred_to = exit_tcb;
        ex.deferred_pending = 1;
        ex.pc_hint = 0;
        return;
    }
    // Without the run loop there is no clean stack to restart from: the handler's result (the
    // new thread's registers and PC) stands, and the caller continues there.
    if (!scheduler_loop_active()) return;
    ex.pc_hint = 0;
    in_interpreter = 0;
    scheduler_escape_post(ESCAPE_RUN_TCB, exit_tcb, 0);
}

// Where a deferred thread change may be carried out: a translated block end, or a point where
// the interpreter stands between instructions with the resume PC latched (after a control
// transfer, at a stop PC, at a hand-off, at the instruction guard, at the periodic check). With
// no translated code in the build every guest instruction is interpreted, so block ends alone
// would never come.
bool switch_point(uint32_t pc) {
    if (safe_point_site == 0) return true;
    const bool interp_site = safe_point_site <= 4 || safe_point_site == 6;
    // The XOR with the mask ignores the segment bits, so 0x80010000 and 0x00010000 count as the
    // same PC.
    return interp_site && dirty_safe_resume_pc != 0 && ((dirty_safe_resume_pc ^ pc) & 0x1FFFFFFF) == 0;
}

// Algorithm 7, outside exceptions after the safe-point services.
void consume_deferred_switch(CpuContext* cpu) {
    if (!hle_scheduler_enabled()) return;   // stays pending
    const uint32_t from = ex.deferred_from, to = ex.deferred_to;
    // If some other thread has become current meanwhile, the recorded change is out of date and is
    // dropped below.
    if (from != 0 && to != 0 && current_tcb(cpu) == from) {
        const uint32_t pc = ex.irq_check_pc;
        if (switch_point(pc) && pc != 0 && (pc & 3) == 0 && pc_is_resumable(pc) && scheduler_loop_active()) {
            // Tested before the pending flag is cleared, so an aborted shadow run leaves the
            // change for the next check.
            if (overlay_shadow_abort_request()) return;
            ex.deferred_pending = 0;
            ex.deferred_from = ex.deferred_to = 0;
            // A load still in its delay must reach its register first, or the saved TCB would hold
            // the old value for good.
            load_delay_commit(cpu);
            // Saves the old thread with the PC of this check, so that it continues here when it is
            // next scheduled. This must come before the new TCB is made current and started.
            save_context_to_tcb(cpu, from, pc);
            current_tcb_set(cpu, to);
            in_interpreter = 0;
            ex.pc_hint = 0;
            scheduler_escape_post(ESCAPE_RUN_TCB, to, 0);
        }
        return;   // kept pending
    }
    ex.deferred_pending = 0;
    ex.deferred_from = ex.deferred_to = 0;
}

// Algorithms 3 to 6: enter the exception, run the handler, leave.
void deliver(CpuContext* cpu, uint32_t hint) {
    // The kernel's delayed load lands before the registers are copied.
    load_delay_commit(cpu);
    const uint32_t pending = pending_lines();

    // The EPC is chosen before anything changes: an unusable candidate needs the sentinel word,
    // and the runtime never overwrites guest memory to get it.
    const uint32_t candidate = epc_candidate(cpu, hint);
    const bool accepted = epc_usable(candidate);
    if (!accepted) {
        const uint32_t word = cpu->read32(EXCEPTION_SENTINEL_EPC);
        if (word != 0) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "exception entry: no usable return PC (candidate 0x%08X) and the guest word at "
                          "0x%08X is 0x%08X, not a NOP; refusing to overwrite guest memory",
                          candidate, EXCEPTION_SENTINEL_EPC, word);
            crash_line(line);
        }
    }

    // 1-2. Counted and recorded.
    set_gate(IRQ_GATE_DELIVERED, 0);
    event_ring_push(1, 0, int32_t(hint));
    irq_counters.irq_deliveries += 1;
    if (pending & (1u << IRQ_VBLANK)) irq_counters.delivered += 1;
    if (pending & (1u << IRQ_CDROM)) irq_counters.cdrom_deliveries += 1;
    irq_context_open(cpu);
    lockstep_irq_note();
    // Kept to see, once the handler is done, which lines it acknowledged.
    const uint32_t entry_istat = i_stat;

    // 3. Entered.
    const uint8_t old_in_exception = ex.in_exception;
    ex.nesting += 1;
    ex.in_exception = 1;
    irq_counters.exception_entries += 1;

    // 4-6. CAUSE, SR mode stack.
    cpu->cop0[COP0_CAUSE] &= ~0x7Cu;
    exception_sync_cause(cpu);
    const uint32_t entry_sr = cpu->cop0[COP0_SR];
    cpu->cop0[COP0_SR] = sr_push(entry_sr);
    ex.return_requested = 0;

    // 7-8. EPC. An interrupt taken while a delay slot executes reports the branch, so that the
    // return runs the branch again.
    uint32_t epc;
    if (accepted) {
        epc = candidate;
        ex.exit_reason = 0;
        const uint32_t branch = interp_branch_delay_pc();
        // With a branch at 0x80010000, a candidate of 0x80010004 (the slot) or 0x80010008 (just
        // past it) gives EPC 0x80010000 with BD set.
        if (branch != 0 && (candidate == branch + 4 || candidate == branch + 8)) {
            epc = branch;
            cpu->cop0[COP0_CAUSE] |= CAUSE_BD;
        } else {
            cpu->cop0[COP0_CAUSE] &= ~CAUSE_BD;
        }
    } else {
        epc = EXCEPTION_SENTINEL_EPC;   // its word is already a NOP (checked above)
        // Reason 3 marks that there is no real return PC. It survives an rfe, keeps nested
        // interrupts out, and makes the exit below restore the registers.
        ex.exit_reason = 3;
        cpu->cop0[COP0_CAUSE] &= ~CAUSE_BD;
    }
    cpu->cop0[COP0_EPC] = epc;
    ex.real_epc = epc;
    irq_context_set_epc(cpu, candidate, epc);

    // 9. Entry copy and entry TCB.
    uint32_t entry_gpr[32];
    std::memcpy(entry_gpr, cpu->gpr, sizeof entry_gpr);
    const uint32_t entry_hi = cpu->hi, entry_lo = cpu->lo;
    const uint32_t entry_tcb = read_current_tcb(cpu);

    // 10. Handler.
    const uint32_t handler = handler_address(cpu, entry_sr);

    // 11. The handler runs as outermost guest code on this fiber.
    EntryContext saved;
    saved.exception_fiber = ex.exception_fiber;
    saved.exit_latch = ex.exit_latch;
    ex.exception_fiber = psx_fiber_current();
    ex.exit_latch = 0;
    if (bail_pending) {
        irq_counters.bail_anomaly += 1;
        bail_pending = false;
    }
    saved.in_interpreter = in_interpreter;
    in_interpreter = 0;
    const int32_t clear_latch = clear_resume_latch();
    saved.dirty_safe_resume_pc = dirty_safe_resume_pc;
    // effective_hint prefers this latch, so if it stayed set, checks inside the handler would
    // report the interrupted code's PC.
    if (clear_latch != 0) dirty_safe_resume_pc = 0;
    saved.exec_phase = exec_phase;
    exec_phase = 3;
    saved.dispatch_depth = dispatch_depth;
    dispatch_depth = 0;
    // There is one jump buffer in ex, and a nested delivery overwrites it. Without this copy the
    // outer handler's exit would jump into a frame that has already returned.
    std::memcpy(saved.jmpbuf, ex.jmpbuf, sizeof saved.jmpbuf);
    hook_context_ops.save(&saved.mod_hooks);
    saved.host_call_depth = ex.host_call_depth;

    // 12.
    ex.seq += 1;

    // Running the handler: it ends by returning to the host, or by an exit call that jumps back
    // here (code 1 ends it, code 2 resumes at cpu.pc inside the same exception).
    cpu->pc = handler;
    // Carries the start address from one round of the loop to the next; volatile keeps it valid
    // across a longjmp, which may roll back values held in registers.
    volatile uint32_t run_pc = handler;
    for (;;) {
        int code;
        // The C standard allows setjmp only in a few contexts, such as a switch condition, and not
        // in a plain assignment; hence one case per code.
        switch (setjmp(ex.jmpbuf)) {
        case 0:
            bios_backend_notify(cpu, run_pc);
            code = 0;
            break;
        case 1: code = 1; break;
        case 2: code = 2; break;
        default: code = 3; break;
        }
        if (code == 0) break;
        // A longjmp skips the frames that would have unwound hook state and host call depth, so
        // both are set back by hand. A normal return needs neither.
        hook_context_ops.restore(&saved.mod_hooks);
        ex.host_call_depth = saved.host_call_depth;
        if (code == 2) {
            irq_context_note_redirect();
            dispatch_depth = 0;
            run_pc = cpu->pc;
            // The next round arms the buffer again and runs from cpu.pc; entry copy, nesting and
            // EPC remain those of the same exception.
            continue;
        }
        if (code == 1) dispatch_depth = 0;
        break;
    }

    ex.exception_fiber = saved.exception_fiber;
    ex.exit_latch = saved.exit_latch;
    in_interpreter = saved.in_interpreter;
    std::memcpy(ex.jmpbuf, saved.jmpbuf, sizeof saved.jmpbuf);
    // With the setting at 0 the latch was never cleared, and whatever the handler left in it
    // stands.
    if (clear_latch != 0) dirty_safe_resume_pc = saved.dirty_safe_resume_pc;
    exec_phase = saved.exec_phase;
    dispatch_depth = saved.dispatch_depth;
    ex.real_epc = epc;   // a nested exception chose its own

    // Leaving: same-thread verdict.
    const int32_t policy = same_thread_restore_policy();
    const uint32_t exit_tcb = read_current_tcb(cpu);
    const uint32_t reason = ex.exit_reason;
    const bool epc_matches = epc != 0 && ((epc ^ cpu->pc) & 0x1FFFFFFF) == 0;
    bool same_thread = false;
    // Decides whether the interrupted thread goes on, in which case its entry registers are copied
    // back. Policy 3 trusts the exit reason and the TCB, 2 the return PC and the TCB, 1 the return
    // PC alone, and 0 never restores here.
    switch (policy) {
    case 3: same_thread = (reason == 1 || reason == 2) && entry_tcb != 0 && entry_tcb == exit_tcb; break;
    case 2: same_thread = reason != 3 && epc_matches && entry_tcb != 0 && entry_tcb == exit_tcb; break;
    case 1: same_thread = reason != 3 && epc_matches; break;
    default: same_thread = false; break;
    }
    // The sentinel is no place to continue, yet the same thread is still current. With a resume
    // pending, the PC comes from the hint or the last check; otherwise PC 0 is left for the
    // caller.
    if (epc == EXCEPTION_SENTINEL_EPC && entry_tcb != 0 && entry_tcb == exit_tcb && (reason == 1 || reason == 2)) {
        same_thread = true;
        if (resume_pending()) {
            const uint32_t p = ex.pc_hint != 0 ? ex.pc_hint : ex.irq_check_pc;
            if (p != 0) cpu->pc = p;
        } else {
            cpu->pc = 0;
        }
    }
    const bool restored = same_thread || reason == 3;
    IrqContextExit record{reason, same_thread ? 1u : 0u, restored ? 1u : 0u, entry_gpr[2], entry_gpr[3], entry_gpr[31]};
    irq_context_close(cpu, &record);
    if (restored) {
        std::memcpy(cpu->gpr, entry_gpr, sizeof entry_gpr);
        cpu->hi = entry_hi;
        cpu->lo = entry_lo;
    }
    ex.return_requested = 0;
    ex.exit_reason = 0;
    // An interrupt is taken only with the current enable bit set, so an rfe in the handler
    // normally brings that bit back. If it is still clear the stack is popped here; popping it
    // regardless would undo one level too many.
    if ((cpu->cop0[COP0_SR] & SR_IEC) == 0) cpu->cop0[COP0_SR] = sr_pop(cpu->cop0[COP0_SR]);
    ex.in_exception = old_in_exception;
    if (ex.nesting > 0) ex.nesting -= 1;

    // Cooldown: an interrupt the handler left untouched waits longer than one it acknowledged;
    // the controller port's line is never held back.
    const uint64_t now = scheduler_now();
    const uint32_t pending_now = pending_lines();
    const uint32_t acked = entry_istat & ~i_stat;
    // Waits are 8,192 and 128 cycles. Entering with i_stat 0x9 and leaving with 0x8 means bit 0
    // was acknowledged, so the short wait applies; leaving with 0x9 and an enabled line still set
    // gives the long one.
    if (pending_now != 0 && i_stat == entry_istat) ex.cooldown_until = now + COOLDOWN_UNCHANGED;
    else if ((pending_now | acked) & (1u << IRQ_SIO0)) ex.cooldown_until = 0;
    else ex.cooldown_until = now + COOLDOWN_ACKED;

    lower_debug_depth();
    if (old_in_exception == 0)
        thread_change_after_exception(cpu, entry_tcb, exit_tcb, epc, entry_sr, entry_gpr, entry_hi, entry_lo);
}

// The exits: jump back to the check that runs the exception, on the fiber that took it.
[[noreturn]] void exit_exception(int code) {
    if (!ex.in_exception) crash_line("exception exit requested while no exception runs");
    overlay_shadow_check(ex.seq);
    const PsxFiber here = psx_fiber_current();
    // A longjmp must not cross stacks. The code is latched and control goes to the exception's
    // fiber, where exception_exit_latch_take makes the jump.
    if (ex.exception_fiber != nullptr && ex.exception_fiber != here) {
        ex.exit_latch = code;
        psx_fiber_switch(ex.exception_fiber);
        // The exit was carried out on the exception's fiber; the frames below belong to a
        // handler that is over, and there is no way back into them.
        crash_line("exception exit: a fiber resumed after handing its exit to the exception's fiber");
    }
    std::longjmp(ex.jmpbuf, code);
}

}  // namespace

void exception_sync_cause(CpuContext* cpu) {
    irq_sync_cause();
    uint32_t* bound = irq_bound_cause_word();
    // When the bound word is this context's CAUSE it is already up to date. Otherwise IP2 is
    // worked out here, so that a different context sees the same pending state.
    if (bound == &cpu->cop0[COP0_CAUSE]) return;
    if (pending_lines() != 0) cpu->cop0[COP0_CAUSE] |= CAUSE_IP2;
    else cpu->cop0[COP0_CAUSE] &= ~CAUSE_IP2;
}

bool irq_check_unmoved(uint32_t pc) {
    return ex.irq_check_cycle == scheduler_now() && ((pc ^ ex.irq_check_pc) & 0x1FFFFFFF) == 0;
}

// False means the caller can go on without a full check. True is returned for anything a check
// would do beyond counting itself as idle.
bool check_interrupts_after_branch(const CpuContext* cpu, uint32_t pc) {
    if (((pc ^ ex.irq_check_pc) & 0x1FFFFFFF) == 0 && ex.irq_check_cycle == scheduler_now()) return false;
    if (run_until_active || ex.in_exception || ex.deferred_pending || pending_lines() != 0 ||
        (cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300) != 0 ||
        (irq_counters.irq_check_fast_count + 1) % SERVICE_PERIOD == 0 ||
        (burst_counter != nullptr && *burst_counter != 0) || idle_skip_env())
        return true;
    irq_branch_check_idle();
    return false;
}

uint32_t irq_branch_checks_idle(const CpuContext* cpu, uint32_t* check_pc, uint64_t* check_cycle) {
    *check_pc = ex.irq_check_pc & 0x1FFFFFFF;
    *check_cycle = ex.irq_check_cycle;
    if (run_until_active || ex.in_exception || ex.deferred_pending || pending_lines() != 0 ||
        (cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300) != 0 || burst_counter != nullptr || idle_skip_env())
        return 0;
    // Number of idle checks that can pass before one has to run the services: 16,383 at count 0,
    // and 0 at count 16,383.
    return SERVICE_PERIOD - 1 - irq_counters.irq_check_fast_count % SERVICE_PERIOD;
}

void check_interrupts(CpuContext* cpu, uint32_t pc) {
    const uint32_t saved = ex.pc_hint;
    ex.pc_hint = pc;
    check_interrupts_core(cpu);
    // Checks nest while a handler runs, and the outer deliver() may still read its own hint
    // afterwards, so the previous value comes back.
    ex.pc_hint = saved;
}

void check_interrupts_if_moved(CpuContext* cpu, uint32_t pc) {
    if (irq_check_unmoved(pc)) return;
    check_interrupts(cpu, pc);
}

void check_interrupts_core(CpuContext* cpu) {
    // 1-3.
    if (run_until_active) return;
    flush_deferred_cycles();
    irq_counters.checks_entered += 1;

    const uint32_t sr = cpu->cop0[COP0_SR];
    uint32_t pending = pending_lines();
    const uint32_t sw = sr & cpu->cop0[COP0_CAUSE] & 0x300;

    // 4. Fast path: SR blocks what is pending.
    if (!ex.in_exception && !ex.deferred_pending && pending != 0 && (sr & SR_IEC_IM2) != SR_IEC_IM2) {
        irq_counters.checks_sr_blocked += 1;
        fast_path(cpu);
        return;
    }

    // 5-7.
    const bool idle_env = idle_skip_env();
    const uint32_t hint = effective_hint();
    bool vblank_catch_up;
    if (!ex.in_exception) {
        if (pending == 0 && sw == 0 && !ex.deferred_pending) {
            if (idle_env) {
                ex.irq_check_pc = hint;
                ex.irq_check_cycle = scheduler_now();
                idle_skip_check(cpu, hint);
                // The idle skip can move time forward and raise a line, so the lines are read
                // again before the check is declared idle.
                pending = pending_lines();
            }
            if (pending == 0) {
                irq_counters.checks_idle += 1;
                fast_path(cpu);
                return;
            }
            vblank_catch_up = ex.deferred_pending != 0;
        } else {
            vblank_catch_up = ex.deferred_pending != 0 || (pending == 0 && sw != 0);
        }
    } else {
        // A handler running with interrupts disabled cannot be interrupted, so the check ends
        // before any service runs.
        if ((sr & SR_IEC) == 0) {
            lower_debug_depth();
            return;
        }
        // From here on vblank_catch_up selects the full set of hooks at this check, instead of one
        // round every 16,384 checks.
        vblank_catch_up = true;
    }

    // 8-9. Slow path.
    ex.irq_check_pc = hint;
    debug_access_depth += 1;
    ex.irq_check_cycle = scheduler_now();
    irq_counters.total_checks += 1;
    const bool service_due = irq_counters.total_checks % SERVICE_PERIOD == 0;
    if (vblank_catch_up) {
        if (service_due) debug_safe_point_poll();
        vblank_pace();
        if (pending_lines() == 0) idle_skip_check(cpu, ex.irq_check_pc);
        // Savestate, netplay, rewind and exit requests are held back while a handler runs, since
        // its host frames are still on the stack. The deferred change comes last, so the services
        // see the old thread.
        if (!ex.in_exception) {
            savestate_service(cpu, ex.irq_check_pc);
            netplay_safe_point_hook(cpu, ex.irq_check_pc);
            selfcheck_bb_edge(cpu, ex.irq_check_pc);
            rewind_safe_point_hook(cpu, ex.irq_check_pc);
            exit_request_safe_point();
            if (ex.deferred_pending) consume_deferred_switch(cpu);
            irq_counters.dispatch_count += 1;
        }
        if (i_stat != ex.last_logged_istat) {
            ex.last_logged_istat = i_stat;
            event_ring_push(4, 0, 0);
        }
    } else if (service_due) {
        safe_point_services(cpu, hint);
    }

    // 11. The delivery gate.
    irq_counters.checks_evaluated += 1;
    // The services above can change SR, CAUSE and the pending lines, so the gate reads all of them
    // afresh.
    const uint32_t sr_now = cpu->cop0[COP0_SR];
    pending = pending_lines();
    const uint32_t sw_now = sr_now & cpu->cop0[COP0_CAUSE] & 0x300;
    if (pending == 0 && sw_now == 0) {
        set_gate(IRQ_GATE_NONE, 0);
        lower_debug_depth();
        return;
    }
    // One nested delivery is possible, if the first handler has enabled interrupts and is not on
    // its way out. The first matching cause is the one counted.
    if (ex.in_exception == 1) {
        uint64_t* cause = nullptr;
        if (ex.nesting >= 2) cause = &irq_counters.nestgate_depth;
        else if (ex.return_requested) cause = &irq_counters.nestgate_rfepend;
        else if (ex.exit_reason != 0) cause = &irq_counters.nestgate_escreason;
        else if ((sr_now & SR_IEC) == 0) cause = &irq_counters.nestgate_iec;
        if (cause != nullptr) {
            *cause += 1;
            irq_counters.exception_reentry_blocks += 1;
            set_gate(IRQ_GATE_NESTED, 1);
            lower_debug_depth();
            return;
        }
    }
    if (ex.cooldown_until != 0) {
        if (scheduler_now() < ex.cooldown_until) {
            set_gate(IRQ_GATE_COOLDOWN, 2);
            lower_debug_depth();
            return;
        }
        ex.cooldown_until = 0;
    }
    if ((sr_now & SR_IEC) == 0) {
        set_gate(IRQ_GATE_IEC, 3);
        lower_debug_depth();
        return;
    }
    // The software bits in sw_now are already masked with SR, so they need no further enable; a
    // controller line also needs IM2.
    if (!((sr_now & SR_IM2) && pending != 0) && sw_now == 0) {
        set_gate(IRQ_GATE_MASKED, 4);
        lower_debug_depth();
        return;
    }
    // A shadow comparison of native overlay code takes no interrupt: it is told to fail, and the
    // interrupt waits for the next check.
    if (overlay_shadow_abort_request()) {
        lower_debug_depth();
        return;
    }
    deliver(cpu, hint);
}

// Only notes the return. On this CPU rfe sits in the delay slot of the jump back, so leaving at
// once would lose the jump's target.
void exception_note_rfe() {
    if (ex.in_exception != 1) return;
    ex.return_requested = 1;
    if (ex.exit_reason != 3) ex.exit_reason = 1;
}

void exception_return_jump(CpuContext* cpu) {
    // A jump to the sentinel address is not a real destination, so the request stays open and the
    // guest runs on.
    if (!ex.return_requested || (ex.in_exception & 1) == 0 || cpu->pc == EXCEPTION_SENTINEL_EPC) return;
    if (psx_fiber_current() != ex.exception_fiber) return;
    ex.return_requested = 0;
    // The handler has picked a real address after all, so the exit counts as an ordinary return.
    if (ex.exit_reason == 3) ex.exit_reason = 1;
    overlay_shadow_check(ex.seq);
    std::longjmp(ex.jmpbuf, 1);
}

void exception_exit_error() { exit_exception(1); }

void exception_exit_resume() {
    if (ex.in_exception != 1) return;
    exit_exception(2);
}

void exception_exit_latch_take() {
    if (ex.exit_latch == 0 || ex.exception_fiber == nullptr || psx_fiber_current() != ex.exception_fiber) return;
    const int code = ex.exit_latch;
    // Cleared before the jump so that the exit is carried out once.
    ex.exit_latch = 0;
    overlay_shadow_check(ex.seq);
    std::longjmp(ex.jmpbuf, code);
}

void exception_mark_thread_exit() {
    ex.exit_reason = 2;
    // Drops a return noted earlier; otherwise the next jump would end the exception before the
    // thread exit is finished.
    ex.return_requested = 0;
}

// Tells translated code whether a full check is worthwhile, without running one. A deferred change
// comes first because it needs a check even with no line pending; each other answer bumps its own
// counter.
bool irq_delivery_needed(CpuContext* cpu) {
    if (run_until_active) return false;
    if (ex.deferred_pending) {
        irq_counters.irq_need_defer += 1;
        return true;
    }
    if (pending_lines() == 0) {
        irq_counters.irq_skip_none += 1;
        return false;
    }
    if ((cpu->cop0[COP0_SR] & SR_IEC_IM2) != SR_IEC_IM2) {
        irq_counters.irq_skip_sr += 1;
        return false;
    }
    if (ex.cooldown_until != 0 && scheduler_now() < ex.cooldown_until) {
        irq_counters.irq_skip_cooldown += 1;
        return false;
    }
    if (ex.in_exception == 1 && (ex.nesting > 1 || ex.return_requested || ex.exit_reason != 0)) {
        irq_counters.irq_skip_nested += 1;
        return false;
    }
    irq_counters.irq_need_delivery += 1;
    return true;
}

bool savestate_safe_at(uint32_t pc) {
    // An active hook or host call has frames on the host stack that a savestate cannot hold.
    if (hook_context_ops.active() || ex.host_call_depth != 0) return false;
    if (safe_point_site == 0) return true;
    if (ex.in_exception || overlay_irq_mode_get() != 0 || dispatch_depth > 1 || pc == 0 || (pc & 3)) return false;
    // Sites 1-6: after a transfer, stop PC, hand-off, guard, call-out resume (never), periodic.
    static const bool site_safe[6] = {true, true, true, true, false, true};
    // The site is at least 1 here and below 7, which keeps the table index within 0 to 5. The
    // latched PC must also be the one asked about.
    if (dirty_safe_resume_pc != 0 && ((dirty_safe_resume_pc ^ pc) & 0x1FFFFFFF) == 0 && safe_point_site < 7)
        return site_safe[safe_point_site - 1];
    return false;
}

bool savestate_safe_now() { return savestate_safe_at(dirty_safe_resume_pc); }

void irq_check_set_pc(uint32_t pc) {
    // A zero or misaligned PC is ignored and the earlier values stay.
    if (pc == 0 || (pc & 3)) return;
    ex.pc_hint = pc;
    ex.irq_check_pc = pc;
}

void irq_check_clear() {
    ex.pc_hint = 0;
    ex.irq_check_pc = 0;
    // A cycle value the clock does not reach, so the next check is not taken for a repeat of the
    // last one.
    ex.irq_check_cycle = ~0ull;
}

bool defer_switch_enabled() { return env_switch(defer_switch_env); }

int32_t host_call_enter() { return ++ex.host_call_depth; }
int32_t host_call_leave() {
    // Stops at 0, because a leave can arrive after the depth was already cleared.
    if (ex.host_call_depth > 0) ex.host_call_depth -= 1;
    return ex.host_call_depth;
}
void host_call_depth_clear() { ex.host_call_depth = 0; }
int32_t host_call_depth_get() { return ex.host_call_depth; }
void host_call_depth_set(int32_t depth) { ex.host_call_depth = depth; }

uint32_t pc_hint_get() { return ex.pc_hint; }
uint32_t irq_check_pc_value() { return ex.irq_check_pc; }
uint64_t irq_check_cycle_get() { return ex.irq_check_cycle; }
uint64_t total_checks_get() { return irq_counters.total_checks; }
uint32_t irq_check_fast_count_get() { return irq_counters.irq_check_fast_count; }
uint32_t safe_point_site_get() { return safe_point_site; }
uint32_t dirty_safe_resume_pc_get() { return dirty_safe_resume_pc; }
bool in_exception() { return ex.in_exception != 0; }
uint64_t exception_seq() { return ex.seq; }
uint16_t irq_gate_state_get() { return ex.irq_gate_state; }
int32_t exception_nesting_get() { return ex.nesting; }
uint32_t exception_exit_reason_get() { return ex.exit_reason; }
uint32_t exception_real_epc_get() { return ex.real_epc; }
uint64_t cooldown_until_get() { return ex.cooldown_until; }

bool deferred_switch_get(uint32_t* from, uint32_t* to) {
    if (from) *from = ex.deferred_from;
    if (to) *to = ex.deferred_to;
    return ex.deferred_pending != 0;
}

void exception_state_reset() {
    // Everything of the check and the delivery, the counters included, back to power-on; the
    // switches are read again.
    ex = ExceptionState{};
    // The plain initialiser leaves cycle 0 and PC 0, which would match a first check at PC 0 and
    // time 0 and skip it.
    ex.irq_check_cycle = ~0ull;
    irq_counters = IrqCheckCounters{};
    dispatch_depth = 0;
    i_stat = 0;
    i_mask = 0;
    dirty_safe_resume_pc = 0;
    safe_point_site = 0;
    clear_resume_latch_setting = -2;
    same_thread_policy = -2;
    env_switch_forget(defer_switch_env);
    vblank_reset();
}

// Drops progress that belongs to the host run before the load: a handler underway, a deferred
// thread change, latches and hints. Unlike the power-on reset it leaves i_stat, i_mask, ex.seq and
// the environment settings alone.
void exception_state_reset_after_load() {
    ex.cooldown_until = 0;
    irq_counters.dispatch_count = 0;
    ex.in_exception = 0;
    ex.nesting = 0;
    vblank_sio_sample();
    ex.deferred_pending = 0;
    ex.deferred_from = ex.deferred_to = 0;
    ex.real_epc = 0;
    ex.exit_reason = 0;
    ex.return_requested = 0;
    ex.exit_latch = 0;
    ex.pc_hint = 0;
    ex.irq_check_pc = 0;
    // Both counts restart together, so the first periodic services after a load are a full period
    // away.
    irq_counters.irq_check_fast_count = 0;
    irq_counters.total_checks = 0;
    dirty_safe_resume_pc = 0;
    debug_access_depth = 0;
    ex.irq_check_cycle = ~0ull;
    gpu_clear_present_request();
}
