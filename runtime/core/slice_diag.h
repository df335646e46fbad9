// Counters of the precise time-slice machinery, printed once after the guest run.
#pragma once
#include <cstdint>

struct SliceDiagCounters {
    uint64_t slice_fired;
    uint64_t slice_irq_taken;
    uint64_t dirty_insns;
    uint32_t exit_pc;
    uint32_t reason;
    uint32_t iter;
    uint32_t dispatchable;
    uint32_t dirty;
    uint32_t in_text;
    uint32_t want;
};

// The counters so far (precise_slices.cpp).
SliceDiagCounters slice_diag_counters();
