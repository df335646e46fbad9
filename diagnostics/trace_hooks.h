// Attachment points the execution core, the BIOS dispatcher and the devices call at interesting
// moments (exceptions, thread switches, system calls, controller-port writes, dispatcher polls).
// They do nothing; a tracing build fills them. Also the fixed call-exception profile object.
#pragma once
#include <cstddef>
#include <cstdint>

void exception_hook_noop(uint32_t kind, uint32_t pc, uint32_t flag);
void trace_hook_noop(uint32_t kind, const void* pointer, uint32_t a, uint32_t b);
void sio_write_trace_hook(uint32_t value);
void bios_host_noop_hook();
void dispatch_trace_hook();
void diag_spare_hook_1();
void diag_spare_hook_2();
uint32_t diag_zero();

// The "ce_profile" object (no call-exception profiler exists: frame 4294967295, zeros, no
// frames) into buffer; its length.
size_t ce_profile_json(char* buffer, size_t size);
