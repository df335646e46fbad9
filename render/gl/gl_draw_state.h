// The OpenGL backend's drawing state: what the GPU's state slots stored (blend, mask bits, texture
// window, modulation, the precise values of the next triangle, draw area and offset) and the
// renderer settings the drawing paths read. Plain globals on the thread that owns the context.
#pragma once
#include <cstdint>

struct GlDrawState {
    int32_t blend_on, blend_mode;          // mode & 3
    int32_t dither;                        // GP0 E1 dither bit
    int32_t set_mask, check_mask;
    uint32_t texture_window;               // GP0 E2 bits 0-19
    int32_t mod_r, mod_g, mod_b, mod_attr; // 0..255; attr non-zero: no colour modulation
    int32_t precise_xy_on;
    float px[3], py[3];                    // VRAM pixels
    int32_t precise_depth_valid;
    float pz[3];                           // perspective weights
    int32_t aux_valid;
    float sz[3];                           // GTE depths
    int32_t projected;                     // texture coordinates come from pu, pv
    float pu[3], pv[3];
    int32_t area_x0, area_y0, area_x1, area_y1;   // inclusive
    int32_t offset_x, offset_y;
    bool gouraud, rect;                    // set only while such a primitive is submitted
    // Settings of the renderer's option operations.
    int32_t pgxp_depth;                    // PGXP depth test on
    float pgxp_depth_threshold;            // depth jump that starts a new epoch
    int32_t pgxp_color_perspective;
    int32_t pgxp_seam;                     // 0..2
    int32_t bloom;                         // the bloom mark is kept
    int32_t texture_window_batching;
    bool rerender;                         // a frame-generation re-render is drawing
    int32_t wide_ablate;                   // 1: full-width rectangles stop at VRAM
    bool wide_step_suppressed;             // the batch draws reach VRAM only
};

extern GlDrawState gl_draw;

void gl_draw_state_reset();                // power-on values (the whole of VRAM as draw area)
int gl_current_blend();                    // the stored mode when blending is on, else -1
void gl_clear_precise();                   // the precise values described one triangle only
