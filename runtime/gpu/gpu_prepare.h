// Per-primitive preparation between decoding and drawing: the console's size test and
// drawing-area rejection, and the enhancement steps: the widescreen adjustment of primitives
// (projection-mode squash, HUD edge anchoring, native-wide widening and clipping) and the
// precise vertex positions and depths of precision geometry. With widescreen off and no
// precision geometry the enhancement steps leave the primitive as the console draws it.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_diag.h"   // the correction switches

int32_t gpu_primitive_span_ok(const int32_t* x, const int32_t* y, int first, int last);  // 1: drop
// Projection squash, unsquash scale and backdrop stretch of 3 or 4 vertices, before the offset.
void gpu_primitive_squash(int32_t* x, int32_t* y, int count);
void gpu_primitive_hud_shift(int32_t* x, int count);   // before the offset
int32_t gpu_primitive_clip_reject(const int32_t* x, const int32_t* y, int count);  // 1: drop
// Precise positions of one triangle: the word indices of its vertices in the command buffer
// and its adjusted screen positions.
void gpu_polygon_prepare(int i0, int i1, int i2, const int32_t* x, const int32_t* y);
void gpu_polygon_precise_depth(int i0, int i1, int i2);
int32_t gpu_projected_oversize_submit();   // 1: handed to the GL side, do not draw
int32_t gpu_rect_squash(int32_t* x, int32_t* y, int32_t width, int32_t height);  // new width
int32_t gpu_rect_hud_shift(int32_t x, int32_t width);   // x shift
void gpu_rect_widen_full(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
int32_t gpu_native_wide_extra();   // E while drawing into a display buffer or the local viewport
bool gpu_quad_is_axis_rect(const int32_t* x, const int32_t* y);   // four distinct corners
// Textured rectangle 64-67 at x, y (before the offset) of a tiled sprite-tag record in projection
// mode: drawn as a row of squashed tiles (0); -1 not tiled; above 0, too many tiles: draw the
// rectangle the ordinary way with this width.
int32_t gpu_sprite_tiles_draw(int32_t x, int32_t y, int32_t w, int32_t h, int page);

// Helpers of the squash rules, exposed for the widescreen side and tests.
int32_t gpu_scale_about(int32_t v, int32_t anchor, int32_t num, int32_t den);   // halves away
int32_t gpu_hud_anchor_x(int32_t sign);
void gpu_backdrop_edge_stretch(int32_t* x, const int32_t* y);   // four vertices
bool gpu_unsquash_scale(int32_t* x, int32_t* y);                  // four vertices; true: scaled

// Angle functions of the widescreen culling (angles in 4096 units per turn).
int32_t ws_widen_angle(int32_t angle, int32_t extra);
int32_t ws_aspect_cone_visible(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                               int32_t g, int32_t extra);
