// NOT YET BUILT: temporal interpolation and frame generation are absent: interpolation is never
// ready and has nothing to reset, no GTE frames are captured, no frames are generated and the
// dynamic-resolution level is 1.
#include "render/presentation.h"

#include "render/gl_direct_ops.h"
#include "render/gl_threaded.h"
#include "render/present_log.h"

#include "runtime/core/seam_log.h"

bool interpolation_ready() {
    seam_note("interpolation_ready");
    return false;
}
void frame_generation_method(int) { seam_note("frame_generation_method"); }
void frame_generation(int) { seam_note("frame_generation"); }
void framegen_set_rates(double, double) { seam_note("framegen_set_rates"); }
void interpolation_source_flip_aware(int on) {
    const uint32_t flag = on ? 1 : 0;
    if (gl_should_queue() && gl_ring_put(RC_INTERPOLATION_SOURCE, 0, &flag, 1)) return;
    seam_note("interpolation_source_flip_aware");
}
void gte_capture_reset() { seam_note("gte_capture_reset"); }
void framegen_frame_counts(uint64_t* generated, uint64_t* real) {
    *generated = 0;
    *real = 0;
}
int dynres_scale_level() { return 1; }
void present_interpolation_reset() {}
bool present_interpolation_ready() { return interpolation_ready(); }
