// The BIOS dispatcher: runs guest code from a PC through the BIOS table, the A0/B0/C0 vector
// stubs, the HLE BIOS hook and dynamic dispatch, until the guest stops or control returns to
// a given stop PC. With its tables it forms the built-in BIOS backend; host code reaches it only
// through the backend slots (runtime/overlay/bios_backend.h).
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// Runs guest code from target; stop 0 runs until the guest stops, else until the call returns
// to stop with the entry stack pointer.
void bios_dispatch(CpuContext* cpu, uint32_t target, uint32_t stop);
void bios_entry_dispatch(CpuContext* cpu, uint32_t pc);                 // bios_dispatch(cpu, pc, 0)
void bios_entry_call(CpuContext* cpu, uint32_t pc, uint32_t stop_pc);   // bios_dispatch(cpu, pc, stop_pc)

// HLE BIOS call hook for the A0, B0 and C0 vectors (cpu, physical PC): nonzero when it served
// the call, after which the dispatcher continues at ra. Null when the HLE layer is off.
using BiosCallHook = int (*)(CpuContext* cpu, uint32_t phys_pc);
extern BiosCallHook bios_call_hook;

extern bool dispatch_hooks_enabled;   // mod dispatch hooks are registered
extern uint64_t static_hits;          // dispatches served by the BIOS table
extern uint32_t current_func;         // key of the BIOS row dispatched last

// The build's own BIOS backends, one per descriptor of the generated descriptor list: the
// dispatcher's two slots with the generated kernel labels and patch ranges. The registry seeds
// itself from this list.
struct BiosBackend;
const BiosBackend* const* bios_builtin_backends(uint32_t* count);

// Power-on state of the BIOS dispatcher (hooks and counters).
void bios_dispatch_reset();
