// The exit trace: the guest's final PC, return address, stack pointer, the tail of the
// function-entry trace and the words around the stack pointer, written when the run loop returns.
#pragma once

struct CpuContext;

// Writes the trace to path (truncating). False when the file cannot be created; nothing is
// reported then.
bool write_exit_trace(const char* path, const CpuContext& cpu);
