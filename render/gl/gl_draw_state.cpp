/*
 * Holds the shared drawing state, fills in its start values from a static initialiser, and drops
 * one triangle's precise values by clearing their flags, not the numbers.
 */
#include "render/gl/gl_draw_state.h"

GlDrawState gl_draw{};

void gl_draw_state_reset() {
    gl_draw = GlDrawState{};
    gl_draw.area_x1 = 1023;
    gl_draw.area_y1 = 511;
    gl_draw.pgxp_depth_threshold = 4096.0f;
}

int gl_current_blend() { return gl_draw.blend_on ? gl_draw.blend_mode : -1; }

void gl_clear_precise() {
    gl_draw.precise_xy_on = 0;
    gl_draw.precise_depth_valid = 0;
    gl_draw.aux_valid = 0;
    gl_draw.projected = 0;
}

namespace {
struct DrawInit {
    DrawInit() { gl_draw_state_reset(); }
} draw_init;
}  // namespace
