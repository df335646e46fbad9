// The CPU context and frame counter that start-up registers with the diagnostics.
#pragma once
#include <cstdint>

struct CpuContext;

// Registers the host frame counter and the guest CPU context the diagnostics read.
void set_guest_frame_counter(const uint64_t* frame_counter, CpuContext* cpu);
CpuContext* diag_registered_cpu();   // null until start-up registers one
