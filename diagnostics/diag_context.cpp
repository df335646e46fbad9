// Only the registration itself: the call-profile sampler that set_guest_frame_counter also
// installs is not built yet.
#include "diagnostics/diag_context.h"

static const uint64_t* registered_frame_counter = nullptr;
static CpuContext* registered_cpu = nullptr;

void set_guest_frame_counter(const uint64_t* frame_counter, CpuContext* cpu) {
    registered_frame_counter = frame_counter;
    registered_cpu = cpu;
}

CpuContext* diag_registered_cpu() { return registered_cpu; }
