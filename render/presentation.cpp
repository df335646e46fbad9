// NOT YET BUILT: frame generation is absent: no GTE frames are captured and no frames are
// generated. (Temporal interpolation lives in present_interp.cpp.)
#include "render/presentation.h"

#include "runtime/core/seam_log.h"

void frame_generation_method(int) { seam_note("frame_generation_method"); }
void frame_generation(int) { seam_note("frame_generation"); }
void framegen_set_rates(double, double) { seam_note("framegen_set_rates"); }
void gte_capture_reset() { seam_note("gte_capture_reset"); }
void framegen_frame_counts(uint64_t* generated, uint64_t* real) {
    *generated = 0;
    *real = 0;
}
