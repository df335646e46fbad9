// NOT YET BUILT: frame presentation is absent: presenting only counts the frame, and
// re-presenting does nothing.
#include "app/frame_present.h"

#include "runtime/core/seam_log.h"

namespace {
uint64_t presented = 0;
}

void present_frame() {
    seam_note("present_frame");
    presented += 1;
}
void present_repeat_last() { seam_note("present_repeat_last"); }
uint64_t present_count() { return presented; }
