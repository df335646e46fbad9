// NOT YET BUILT: presentation, the present thread and frame generation are absent: nothing is
// configured, the counters stay 0 and interpolation is never ready.
#include "render/presentation.h"

#include "runtime/core/seam_log.h"

void present_thread_configure(bool, int) { seam_note("present_thread_configure"); }
void present_stats_get(PresentTimingStats* out) {
    seam_note("present_stats_get");
    *out = PresentTimingStats{};
}
bool interpolation_ready() {
    seam_note("interpolation_ready");
    return false;
}
void frame_generation_method(int) { seam_note("frame_generation_method"); }
void frame_generation(int) { seam_note("frame_generation"); }
void framegen_set_rates(double, double) { seam_note("framegen_set_rates"); }
void framegen_set_active(int) { seam_note("framegen_set_active"); }
