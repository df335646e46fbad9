// Seam: the trace is never armed in this build, so every hook answers "off" and records nothing.
#include "diagnostics/parity_trace.h"

bool parity_trace_enabled() { return false; }

void parity_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityRead32, CpuContext*) {}

void parity_watch_write(uint32_t, uint32_t, uint32_t) {}

void parity_configure(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*, int) {}
void parity_enable() {}
