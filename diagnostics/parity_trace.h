// Thread-transition ("parity") trace: records of dispatches and guest thread changes, and a
// watch that stamps guest RAM writes to watched words. Off unless armed by the diagnostics.
#pragma once
#include <cstdint>

struct CpuContext;

// Reads a guest word for the trace (the dispatcher passes guest_read32_thunk).
using ParityRead32 = uint32_t (*)(CpuContext* cpu, uint32_t address);

bool parity_trace_enabled();
// op 0: a dispatch; op 3: "changethread".
void parity_record(uint32_t op, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                   ParityRead32 read32, CpuContext* cpu);
// A guest RAM store of width bytes at offset, tagged with the store's PC (or DMA start PC).
void parity_watch_write(uint32_t offset, uint32_t width, uint32_t tag);

// Arming the trace (start-up with PSX_PARITY_TRACE): the TCB, trigger, record size and watch
// words. Never armed in this build: both do nothing.
void parity_configure(uint32_t tcb, uint32_t trigger, uint32_t record_size, uint32_t flags, const uint32_t* words,
                      int count);
void parity_enable();
