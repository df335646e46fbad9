// What the temporal interpolation reports to the diagnostics: whether it runs, its history and
// rates, and which clock its source follows. NOT YET BUILT: interpolation is absent, so both
// records come back zero (off, no swaps, source following VBlank).
#pragma once
#include <cstdint>

struct InterpolationDiag {
    int32_t enabled, suspended, history;
    double host_hz, target_hz;
    uint64_t swaps;
};
struct InterpolationSourceDiag {
    int32_t flip_aware;      // the source follows guest frame flips, else VBlank
    uint32_t flip_period;
    uint64_t captures, duplicates;
};

void interpolation_diag(InterpolationDiag* out);
void interpolation_source_diag(InterpolationSourceDiag* out);
