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

// Native-wide drawing is active while a wide surface is current or a test says so (gl_seam; precise
// depth and the projected primitives read it too, in renderer_options.cpp and gl_projected.cpp).
int gl_native_wide_active() {
    // While calls are queued the surfaces belong to the render thread: the producer's copy answers.
    const int current = gl_ring_queuing() ? gl_threaded.copies.wide_surface_current : gl_wide_surface_current();
    return gl_seam.native_wide || current ? 1 : 0;
}
