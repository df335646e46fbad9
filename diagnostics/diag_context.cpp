/*
 * Keeps borrowed pointers to the guest CPU context and the frame counter, and reads registers from
 * the live context at each call. Both registration functions replace the context.
 */
#include "diagnostics/diag_context.h"

#include "diagnostics/gcp_sampler.h"
#include "runtime/core/cpu_context.h"

static const uint64_t* registered_frame_counter = nullptr;
static CpuContext* registered_cpu = nullptr;

void set_guest_frame_counter(const uint64_t* frame_counter, CpuContext* cpu) {
    registered_frame_counter = frame_counter;
    registered_cpu = cpu;
}

CpuContext* diag_registered_cpu() { return registered_cpu; }

int diag_set_cpu_context(CpuContext* cpu) {
    registered_cpu = cpu;
    return int(gcp_sampler_init());
}

// Registering a null context brings the 0 answer back.
uint32_t diag_ctx_sp() { return registered_cpu ? registered_cpu->gpr[29] : 0; }
uint32_t diag_ctx_ra() { return registered_cpu ? registered_cpu->gpr[31] : 0; }
