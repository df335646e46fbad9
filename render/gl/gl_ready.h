// The GL side's answers to the GPU (runtime/gpu/renderer_hooks.h): readiness (the pipeline is up
// and neither HD-texture mode nor the CPU-authoritative dual mode keeps GL from owning VRAM) and
// native-wide drawing (a wide surface is current), with the answers a test may turn on.
#pragma once

#include "runtime/gpu/renderer_hooks.h"

int gl_backend_ready();
int gl_native_wide_active();

// Test answers for primitive preparation (power-on: all off): native-wide drawing is also
// active, precise depth is also wanted (renderer_options.cpp), and the projected primitives go
// to the test's function instead of the GL side (gl_projected.cpp).
struct GlSeamAnswers {
    int wants_precise_depth;
    int native_wide;
    void (*projected_oversize)(const ProjectedVertex* v, int page, int clut_x, int clut_y,
                               int blend, int raw, int perspective);
};
extern GlSeamAnswers gl_seam;
void gl_seam_reset();
