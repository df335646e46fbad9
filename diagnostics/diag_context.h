// The CPU context and frame counter that start-up registers with the diagnostics.
#pragma once
#include <cstdint>

struct CpuContext;

// Registers the host frame counter and the guest CPU context the diagnostics read.
void set_guest_frame_counter(const uint64_t* frame_counter, CpuContext* cpu);
CpuContext* diag_registered_cpu();   // null until start-up registers one

// Start-up hands the guest context over once it is filled; this also installs the call-profile
// sampler (gcp_sampler.h). Returns its period (0: sampling off).
int diag_set_cpu_context(CpuContext* cpu);
uint32_t diag_ctx_sp();   // r29 of the context, 0 without one
uint32_t diag_ctx_ra();   // r31 of the context, 0 without one
