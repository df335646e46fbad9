// Interrupt check, exception delivery and the fault hooks (SYSCALL, BREAK, overflow, misaligned
// loads, unknown dispatch targets). The guest takes interrupts only at the checks its code,
// the dispatchers and the interpreter make; delivery runs the guest's exception handler to
// completion inside the check.
//
// This is the small form the interpreter needs to run: delivery to the guest vector, the SR
// mode stack, EPC/CAUSE, RFE and the exit back to the check. The full delivery (nesting gate,
// cooldown, thread changes, safe-point services, VBlank pacing) replaces it.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// Resume-PC latch and site number set by callers around a check (0 = none).
extern uint32_t dirty_safe_resume_pc;
extern uint32_t safe_point_site;

void check_interrupts(CpuContext* cpu, uint32_t pc);          // block-end hook: check with hint pc
void check_interrupts_if_moved(CpuContext* cpu, uint32_t pc); // skip when already checked at this cycle and PC
bool irq_check_unmoved(uint32_t pc);
void check_interrupts_core(CpuContext* cpu);                  // check with the current hint

void exception_note_rfe();                     // after RFE: the running exception may return
void exception_return_jump(CpuContext* cpu);   // after each dispatch: leaves the handler once it returned
[[noreturn]] void exception_exit_error();      // end the running exception now
void exception_exit_resume();                  // resume at cpu.pc inside the running exception

bool in_exception();
uint64_t exception_seq();
uint32_t pc_hint_get();

// Fault hooks.
int  hle_syscall(CpuContext* cpu, uint32_t code);   // 0: continue after the SYSCALL; 1: continue at cpu.pc
[[noreturn]] void raise_break(CpuContext* cpu, uint32_t code, uint32_t pc);
[[noreturn]] void raise_overflow(CpuContext* cpu);
[[noreturn]] void report_address_error_load(CpuContext* cpu, uint32_t address, uint32_t pc);
void fail_fast_unknown_dispatch(CpuContext* cpu, uint32_t target, uint32_t physical);
// A wild return seen by the call-outs of interpreted code (first sighting kept, repeats counted).
void bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
uint64_t bail_record_count();

// Power-on state.
void exception_state_reset();
