// The GL side's readiness as the GPU asks it: the pipeline is up and neither HD-texture mode nor
// the CPU-authoritative dual mode keeps GL from owning VRAM.
#include "render/gl_state.h"
#include "runtime/gpu/backend.h"

int gl_backend_ready() {
    const GlRendererState& s = gl_state;
    return s.gl_ready && !s.hd_texture_mode && !s.cpu_auth_dual ? 1 : 0;
}
