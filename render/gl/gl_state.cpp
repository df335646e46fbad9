/*
 * Defines the renderer's shared record and gives it its power-on values, first through a static
 * object's constructor and again at every reset call.
 */
#include "render/gl/gl_state.h"

GlRendererState gl_state{};

void gl_state_reset() {
    gl_state = GlRendererState{};
    GlRendererState& s = gl_state;
    s.requested_scale = 1;
    s.surface_scale = 1;
    s.internal_scale = 1;
    s.surface_level = 1;
    s.swap_interval = 1;
    s.aniso_level = 1;
    s.accurate_blending = 1;
    s.dither_mode = 1;
    s.surface_sample_shift = 0.484375f;
    s.display_sample_shift = 0.484375f;
    s.wide_current = -1;
    // Column 0 is a real position, so -1 marks a free slot.
    for (GlWideSlot& w : s.wide_slots) w.vram_x = -1;
}

namespace {
struct StateInit {
    StateInit() { gl_state_reset(); }
} state_init;
}  // namespace
