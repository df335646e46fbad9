// NOT YET BUILT: presentation, the present thread and frame generation are absent: nothing is
// configured, the counters stay 0 and interpolation is never ready; the OpenGL present route
// draws nothing (a straight present from VRAM reports that it could not, so frame presentation
// takes its CPU route), no GTE frames are captured and the dynamic-resolution level is 1.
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
void present_blank() { seam_note("present_blank"); }
int present_oversize(int, int, int, int, int, int) {
    seam_note("present_oversize");
    return 0;
}
int present_oversize_wide(int, int, int, int) {
    seam_note("present_oversize_wide");
    return 0;
}
void present(const uint32_t*, int, int, int, int, int) { seam_note("present"); }
int present_hold_last() {
    seam_note("present_hold_last");
    return 0;
}
void interpolation_source_flip_aware(int) { seam_note("interpolation_source_flip_aware"); }
void gte_capture_reset() { seam_note("gte_capture_reset"); }
void framegen_frame_counts(uint64_t* generated, uint64_t* real) {
    *generated = 0;
    *real = 0;
}
int dynres_scale_level() { return 1; }
