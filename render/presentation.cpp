// NOT YET BUILT: presentation, the present thread and frame generation are absent: nothing is
// configured, the counters stay 0 and interpolation is never ready.
#include "render/presentation.h"

void present_thread_configure(bool, int) {}
void present_stats_get(PresentTimingStats* out) { *out = PresentTimingStats{}; }
bool interpolation_ready() { return false; }
void frame_generation_method(int) {}
void frame_generation(int) {}
void framegen_set_rates(double, double) {}
void framegen_set_active(int) {}
