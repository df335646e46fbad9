// The OpenGL backend's drawing and drawing-state operations: each GPU operation becomes batch
// submissions or direct GL work on the VRAM target, keeps the CPU image and the software
// rasterizer in step where the mode requires it and tells the coherence layer what changed.
#pragma once
#include <cstdint>

#include "runtime/gpu/backend.h"

void gl_set_blend(int enabled, int mode);
void gl_set_mask_bits(int set_mask, int check_mask);
void gl_set_texture_window(uint32_t value);
void gl_set_modulation_color(int r, int g, int b, int attr);
void gl_set_precise_xy(int on, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gl_set_precise_depth(int on, float z0, float z1, float z2);
void gl_set_precise_aux(int on, float sz0, float sz1, float sz2);
void gl_set_dither(int on);
void gl_set_draw_area(int x0, int y0, int x1, int y1);
void gl_set_draw_offset(int x, int y);

int gl_fill(int x, int y, int w, int h, uint16_t colour);       // non-zero: a render pass refused it
int gl_copy(int sx, int sy, int dx, int dy, int w, int h);
int gl_poke(int x, int y, uint16_t value);
int gl_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gl_draw_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gl_draw_triangle_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2);
void gl_draw_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int page);
void gl_draw_triangle_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                       int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                       int clut_x, int clut_y, int page, int raw);
void gl_draw_rect_flat(int x, int y, int w, int h, uint16_t colour);
void gl_draw_rect_textured(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page);
void gl_draw_rect_textured_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                              int clut_y, int page);
void gl_draw_line_flat(int x0, int y0, int x1, int y1, uint16_t colour);
void gl_draw_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void gl_submit_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                             int clut_y, int page, int blend);
// Clears a VRAM rectangle of the bound target (colour, mask and stencil 0) and records it.
void gl_clear_vram_rect(int x, int y, int w, int h, float r, float g, float b);
// Threaded encoders ask whether to queue a call for the render thread (false: run it here).
bool gl_should_queue();

// Fills the drawing and state slots of the direct OpenGL instance.
void gl_fill_direct_slots(RenderBackendOps* ops);
// Power-on values of the drawing state, batches, depth epochs and coherence records.
void gl_drawing_reset();
