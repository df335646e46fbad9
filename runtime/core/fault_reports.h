// SYSCALL, BREAK and fault reports. Translated code, the interpreter and native modules do not
// raise MIPS exceptions themselves; they call these hooks. SYSCALL continues the guest (the
// critical-section and thread-change functions on the host, every other function through the
// guest's own vector); BREAK, overflow and a misaligned load end the run with one line in
// psx_crash.txt. Also the handler of dispatch targets nothing can run, and the records of wild
// returns.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// SYSCALL hook; cpu.pc holds the SYSCALL's address, code is not used. 0: continue with the
// next instruction (cpu.pc is 0); 1: leave to the dispatcher, which continues at cpu.pc.
int  hle_syscall(CpuContext* cpu, uint32_t code);
[[noreturn]] void raise_break(CpuContext* cpu, uint32_t code, uint32_t pc);
[[noreturn]] void raise_overflow(CpuContext* cpu);   // ADD/ADDI/SUB overflow at cpu.pc
[[noreturn]] void report_address_error_load(CpuContext* cpu, uint32_t address, uint32_t pc);
// A dispatch target with no translation and no other path; on return cpu.pc holds the PC to
// continue at (0 = none).
void fail_fast_unknown_dispatch(CpuContext* cpu, uint32_t target, uint32_t physical);
bool fail_fast_unknown_dispatch_enabled();   // PSX_FAIL_FAST_UNKNOWN_DISPATCH (unset: on)

// Wild returns seen by the dispatchers: the first sighting is latched, repeats are counted in a
// 1,024-slot hash keyed by (site_ra, wild_pc).
void bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
// The slot with the largest count (first in slot order; zeros when none) and the key count.
void bail_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
              uint32_t* unique_keys);
struct BailFirstSighting {
    uint32_t site_ra, wild_pc, site_sp, guest_sp, frame, in_exc;
    bool latched;
};
const BailFirstSighting& bail_first_sighting();

// Return-address trap latch (no caller): the first site other than 1 that sees r31 == 1.
void ra_tw_latch(CpuContext* cpu, uint32_t site, uint32_t pc, uint32_t prev_ra);
struct RaTrapLatch {
    bool latched;
    uint32_t site, pc, prev_ra, frame, in_exc, sp;
};
const RaTrapLatch& ra_tw_latch_get();

void fault_reports_reset();   // power-on: records cleared, the switch read again
