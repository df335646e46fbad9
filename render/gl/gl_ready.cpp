// The GL side's readiness as the GPU asks it: the pipeline is up and neither HD-texture mode nor
// the CPU-authoritative dual mode keeps GL from owning VRAM.
#include "render/gl/gl_ready.h"

#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/threaded/gl_threaded.h"

int gl_backend_ready() {
    const GlRendererState& s = gl_state;
    return s.gl_ready && !s.hd_texture_mode && !s.cpu_auth_dual ? 1 : 0;
}

// Test answers for primitive preparation (all off unless a test sets them): native-wide drawing is
// also active while a wide surface is current, precise depth is also wanted when the renderer's
// options ask for it (renderer_options.cpp), and a test may take the projected primitives
// (gl_projected.cpp).
GlSeamAnswers gl_seam = {0, 0, nullptr};
void gl_seam_reset() { gl_seam = GlSeamAnswers{0, 0, nullptr}; }

int gl_native_wide_active() {
    // While calls are queued the surfaces belong to the render thread: the producer's copy answers.
    const int current = gl_ring_queuing() ? gl_threaded.copies.wide_surface_current : gl_wide_surface_current();
    return gl_seam.native_wide || current ? 1 : 0;
}
