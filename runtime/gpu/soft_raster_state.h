// Software rasterizer: process-wide state, the drawing targets of one primitive, the set-up
// operations and the "software" renderer backend table. Every primitive is drawn into the bound
// 1x VRAM image, then into the scaled shadow VRAM (scale 2..4), then into the current widescreen
// surface; the draw operations live in soft_triangle, soft_rect_line, soft_transfer and
// soft_display.
#pragma once
#include <cstdint>

#include "runtime/gpu/backend.h"

struct SoftRasterState {
    uint16_t* vram;                        // bound 1x image, 512 lines of 1024 pixels
    int32_t draw_left, draw_top, draw_right, draw_bottom;   // inclusive, 1x pixels
    int32_t blend_on;
    int32_t blend_mode;                    // 0..3
    int32_t mask_set;                      // force bit 15 on every pixel written
    int32_t mask_check;                    // keep pixels whose bit 15 is set
    uint8_t tw_mask_y, tw_mask_x, tw_offset_y, tw_offset_x;  // texture window, 8-texel units
    uint8_t mod_b, mod_g, mod_r;           // modulation, 5 bits a channel, 16 neutral
    int32_t raw_texture;
    uint32_t filter_effective;             // bilinear in force
    int32_t filter_requested;
    uint16_t* shadow;                      // shadow_width x shadow_height, null at scale 1
    uint32_t cpu_auth;                     // CPU-authoritative mode
    int32_t precise_xy_valid;
    int32_t precise_depth_valid;
    int32_t precise_x[3], precise_y[3];    // 16.16, 1x pixels
    float precise_w[3];                    // perspective weights
    int32_t perspective_triangles;
    uint16_t* wide_current;                // surface draws go to, null when none
    int32_t wide_width;                    // W, 1x pixels, 0 when off
    int32_t wide_margin;                   // M, 1x pixels each side
    int32_t wide_key;                      // VRAM x of the buffer wide_current mirrors
    int32_t wide_display_on;
    int32_t wide_offset;
    int32_t wide_clip_left;
    int32_t wide_clip_right;
    int32_t wide_keys[4];                  // -1 free
    uint16_t* wide_buffers[4];             // W x scale by 512 x scale each
    uint8_t uv_min_u, uv_max_u, uv_min_v, uv_max_v;   // filter clamp of the current primitive
    // Read by other subsystems too.
    int32_t scale;                         // 1..4
    int32_t shadow_width;                  // 1024 x scale
    int32_t shadow_height;                 // 512 x scale
};

extern SoftRasterState soft_state;

// Widescreen backdrop stretch, set by debug commands.
extern uint32_t backdrop_stretch_on;       // initial 1
extern int32_t backdrop_stretch_pct;       // initial 0: stretch to the surface width
extern int32_t backdrop_stretch_thresh;    // initial 0
extern int32_t backdrop_stretch_mode;      // initial 0

// The target of one drawing pass.
struct RasterSurface {
    uint16_t* pixels;
    int32_t width;                         // also the line stride
    int32_t height;
    int32_t scale;                         // 1 for VRAM
    int32_t clip_left, clip_top, clip_right, clip_bottom;   // inclusive
    int32_t marks_dirty;                   // the bound VRAM image while dirty tracking is on
};

// Slots 0..10 and 29..31.
void soft_init(uint16_t* vram);
int soft_set_scale(int scale);             // returns the scale in force
int soft_get_scale();
int soft_set_texture_filter(int mode);     // returns filter_effective
int soft_get_texture_filter();
void soft_set_blend(int on, int mode);
void soft_set_mask_bits(int set, int check);
void soft_set_texture_window(uint32_t value);   // GP0 E2, 20 bits
void soft_set_modulation_color(int r, int g, int b, int raw);
void soft_set_precise_xy(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                         int32_t y2);
void soft_set_precise_depth(int valid, float w0, float w1, float w2);
void soft_set_draw_area(int x1, int y1, int x2, int y2);
void soft_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void soft_set_draw_offset(int x, int y);   // offsets arrive already added: nothing to do

// Outside the table.
void soft_bind_vram(uint16_t* vram);       // the OpenGL backend's CPU copy of VRAM
uint32_t soft_set_cpu_auth(int flag);      // returns the new filter_effective
uint32_t soft_cpu_auth();

// The "software" instance of the backend table.
extern const RenderBackendOps soft_backend_ops;

// The VRAM, shadow and wide surfaces of the current state (shadow/wide only when they exist).
RasterSurface soft_vram_surface();
RasterSurface soft_shadow_surface();
RasterSurface soft_wide_surface();
RasterSurface raster_surface_bounded(RasterSurface r);   // clip cut to the surface's pixels

// Power-on state: frees the shadow and wide surfaces, forgets the bound image (tests).
void soft_raster_reset();
