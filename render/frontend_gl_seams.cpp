// NOT YET BUILT: the OpenGL renderer's settings, diagnostics and render-thread operations that
// the frontend calls are absent: the present probe counts nothing.
#include "render/frontend_gl_seams.h"

#include "runtime/core/seam_log.h"

void present_probe_reset() { seam_note("present_probe_reset"); }
void present_probe_take(uint64_t* reused, uint64_t* presents, uint64_t* marks, int* countdown) {
    *reused = *presents = *marks = 0;
    *countdown = 0;
}
