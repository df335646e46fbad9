// Interrupt check and exception delivery. The guest never takes an interrupt asynchronously:
// translated code, the dispatchers and the interpreter call the check at points where the guest
// state is consistent, with the PC they will continue at (the hint). The check folds pending
// cycle charges, runs the safe-point services, decides whether a pending interrupt may be taken
// and, if so, runs the guest's exception handler to completion before it returns.
//
// The fault hooks (SYSCALL, BREAK, overflow, misaligned loads, unknown dispatch targets) are
// declared in fault_reports.h, included here for the callers of the check.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/lockstep_hooks.h"

constexpr uint32_t EXCEPTION_SENTINEL_EPC = 0x80000048;   // EPC of an exception with no usable return PC

// Resume PC latched by a caller around its check (0 none; preferred to the hint) and the site
// number latched with it: 0 translated block ends, 1 after a control transfer in interpreted
// code, 2 dispatcher stop PC, 3 hand-off to translated code, 4 instruction guard, 5 call-out
// resume, 6 periodic check after a dispatch, 7 inside a precise slice.
extern uint32_t dirty_safe_resume_pc;
extern uint32_t safe_point_site;

// Counters of the check and the delivery (the diagnostics read them; zeroed at power-on).
struct IrqCheckCounters {
    uint64_t total_checks;              // evaluating (slow-path) checks
    uint32_t irq_check_fast_count;      // fast-path checks
    uint32_t dispatch_count;            // evaluating checks outside exceptions since the last VBlank
    uint64_t checks_entered;
    uint64_t checks_sr_blocked;
    uint64_t checks_idle;
    uint64_t checks_evaluated;
    uint64_t irq_deliveries;
    uint64_t delivered;                 // deliveries with line 0 pending
    uint64_t cdrom_deliveries;          // deliveries with line 2 pending
    uint64_t exception_entries;
    uint64_t exception_reentry_blocks;
    uint64_t nestgate_depth, nestgate_rfepend, nestgate_escreason, nestgate_iec;
    uint64_t irq_need_defer, irq_need_delivery, irq_skip_none, irq_skip_sr, irq_skip_cooldown,
        irq_skip_nested;
    uint64_t bail_anomaly;              // bails found pending when an exception starts
};
extern IrqCheckCounters irq_counters;

// Last gate outcome: nothing pending, delivered, or the refusal.
enum : uint16_t {
    IRQ_GATE_NONE = 0,
    IRQ_GATE_DELIVERED = 0x100,
    IRQ_GATE_NESTED = 0x201,
    IRQ_GATE_COOLDOWN = 0x202,
    IRQ_GATE_IEC = 0x203,
    IRQ_GATE_MASKED = 0x204,
};

void check_interrupts(CpuContext* cpu, uint32_t pc);          // block-end hook: check with hint pc
void check_interrupts_if_moved(CpuContext* cpu, uint32_t pc); // skip when already checked at this cycle and PC
bool irq_check_unmoved(uint32_t pc);
// The interpreter's check after a branch to pc, up to the point where the full check is needed:
// nothing when the last check ran at this cycle and PC (as check_interrupts_if_moved); only the
// counts of check_interrupts_core when it could do nothing else (no exception or deferred
// switch, nothing pending or deliverable, no idle skip, no service due at this count). Returns
// true when the full check must run, having changed nothing. The deferred cycles stay deferred:
// their batch still ends at the deadline, where the scheduler catches up as before.
bool check_interrupts_after_branch(const CpuContext* cpu, uint32_t pc);
// How many of the next check_interrupts_after_branch calls would each only count itself as an
// idle check: nothing pending or deferred, no exception running, no run-until window, no burst,
// no service due (0: the next one must run). What it reads changes only where an interrupt can
// become deliverable (device events, I/O and COP0 writes, full checks), so the answer holds until
// then. *check_pc, *check_cycle: the physical PC and the clock of the last full check; a branch
// there at that clock skips the check without counting it.
uint32_t irq_branch_checks_idle(const CpuContext* cpu, uint32_t* check_pc, uint64_t* check_cycle);
// What check_interrupts_after_branch does for one idle check: the counts, and one step down of
// the debug server's access depth. In line, as the block runner does it after most branches.
inline void irq_branch_check_idle() {
    irq_counters.checks_entered += 1;
    irq_counters.checks_idle += 1;
    irq_counters.irq_check_fast_count += 1;
    lower_debug_depth();
}
void check_interrupts_core(CpuContext* cpu);                  // check with the current hint

void exception_note_rfe();                     // after RFE: the running exception may return
void exception_return_jump(CpuContext* cpu);   // after each dispatch: leaves the handler once it returned
[[noreturn]] void exception_exit_error();      // end the running exception now
void exception_exit_resume();                  // resume at cpu.pc inside the running exception

bool irq_delivery_needed(CpuContext* cpu);     // interrupt poll of native overlay code
bool savestate_safe_at(uint32_t pc);           // a save state may be taken with this resume PC
bool savestate_safe_now();
void irq_check_set_pc(uint32_t pc);            // hint and check PC before resuming at pc
void irq_check_clear();
bool defer_switch_enabled();                   // PSX_DEFER_SWITCH

// Host-to-guest calls in progress.
int32_t host_call_enter();
int32_t host_call_leave();                     // not below 0; the new depth
void host_call_depth_clear();
int32_t host_call_depth_get();
void host_call_depth_set(int32_t depth);

// Accessors.
uint32_t pc_hint_get();
uint64_t irq_check_cycle_get();
uint64_t total_checks_get();
uint32_t irq_check_fast_count_get();
uint32_t safe_point_site_get();
uint32_t dirty_safe_resume_pc_get();
bool in_exception();
uint64_t exception_seq();
uint16_t irq_gate_state_get();
int32_t exception_nesting_get();
uint32_t exception_exit_reason_get();
uint32_t exception_real_epc_get();
uint64_t cooldown_until_get();
bool deferred_switch_get(uint32_t* from, uint32_t* to);   // true while a deferred switch waits

// Refreshes CAUSE bit 10 (IP2) from the interrupt lines: the bound CAUSE word, and cpu's own
// when another word is bound.
void exception_sync_cause(CpuContext* cpu);
// A thread change inside the running exception becomes its exit (exit reason 2).
void exception_mark_thread_exit();
// The hint the last evaluating check used (the check's own record of it).
uint32_t irq_check_pc_value();

// Consumes a latched exception exit on the fiber that took the exception (after a fiber switch
// returns there); does nothing when none is latched for the current fiber.
void exception_exit_latch_take();

// Power-on state, and the state after a snapshot load.
void exception_state_reset();
void exception_state_reset_after_load();
