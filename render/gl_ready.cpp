// The GL side's readiness as the GPU asks it: the pipeline is up and neither HD-texture mode nor
// the CPU-authoritative dual mode keeps GL from owning VRAM.
#include "render/gl_direct_ops.h"
#include "render/gl_state.h"
#include "render/gl_wide.h"
#include "render/gl_threaded.h"
#include "runtime/gpu/backend.h"

int gl_backend_ready() {
    const GlRendererState& s = gl_state;
    return s.gl_ready && !s.hd_texture_mode && !s.cpu_auth_dual ? 1 : 0;
}

// NOT YET BUILT: frame generation. The preparation hooks answer from gl_seam (all off unless a
// test sets them); native-wide drawing is also active while a wide surface is current, precise
// depth is also wanted when the renderer's options ask for it (renderer_options.cpp), and a test
// may take the projected primitives (gl_projected.cpp).
GlSeamAnswers gl_seam = {0, 0, 0, nullptr, nullptr, nullptr};
void gl_seam_reset() { gl_seam = GlSeamAnswers{0, 0, 0, nullptr, nullptr, nullptr}; }

int gl_native_wide_active() {
    // While calls are queued the surfaces belong to the render thread: the producer's copy answers.
    const int current = gl_ring_queuing() ? gl_threaded.copies.wide_surface_current : gl_wide_surface_current();
    return gl_seam.native_wide || current ? 1 : 0;
}
int framegen_is_enabled() { return gl_seam.framegen; }
void framegen_note_huge_triangle(int huge) {
    const uint32_t flag = uint32_t(huge);
    if (gl_should_queue() && gl_ring_put(RC_FRAMEGEN_HUGE_TRIANGLE, 0, &flag, 1)) return;
    if (gl_seam.note_huge_triangle) gl_seam.note_huge_triangle(huge);
}
void framegen_capture_view(const TexcorrRecord* records, const int32_t* x, const int32_t* y) {
    if (gl_seam.capture_view) gl_seam.capture_view(records, x, y);
}
