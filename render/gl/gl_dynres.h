// Dynamic resolution: the OpenGL renderer changes its internal scale while the game runs, between
// 1x and a ceiling, without losing what VRAM holds. Requests come from the emulation thread; in
// threaded mode they travel as ring opcode 36 and the render thread re-creates the surfaces.
// The whole of VRAM survives at 1x detail; the displayed area and the drawing area are carried
// over at full detail.
#pragma once
#include <cstdint>

// The dynamic-resolution read-out.
struct RenderScaleState {
    uint32_t scale;
    int32_t ceiling;
    int32_t pending;
    int32_t reserved;
    uint64_t steps, deferred, refused;
    uint32_t last_from;
    int32_t last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int32_t last_rects;
    uint64_t hr_reallocs, wide_reallocs;
};

// set_dynamic_resolution (renderer_setup_seams.h) switches it; present_dynres_requested and
// present_dynres_build_steps (gl_seams.h) are what context creation asks.
int dynres_max_scale();            // the ceiling while enabled and the VRAM path is up, else 0
// 1: queued for the render thread (or the same scale already is); 0: the caller rescales itself.
int dyn_step(int scale);
// 1 when queued, or when the rescale ran and the scale is now the (clamped) request.
int dynres_request_scale(int scale);
// On the context thread: 1 when the surfaces are at the scale, 0 when deferred or refused.
int dynres_rescale_surfaces(int scale);
void dynres_scale_state(RenderScaleState* out);
// Ring opcode 36 on the render thread (payload: scale, disabled, x, y, width, height).
void dynres_execute_step(const int32_t words[6]);
// The pending scale (a deferral or switching off), carried out by the present paths.
int dynres_pending_scale();
void dynres_apply_pending();
// Context creation (the old objects went with the old context) and shutdown (context current).
void dynres_context_reset();
void dynres_release_gl();
void dynres_power_on();            // tests: everything back to power-on
