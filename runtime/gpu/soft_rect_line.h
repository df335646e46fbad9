// Software rasterizer: rectangles (GP0 tiles and sprites, backend slots 18..20) and lines
// (slots 21, 22), each drawn into VRAM, the scaled shadow and the current wide surface.
#pragma once
#include <cstdint>

#include "runtime/gpu/soft_triangle.h"   // SoftRun

struct RasterSurface;

void soft_draw_rect_flat(int x, int y, int w, int h, uint16_t color);
// Textured rectangles take modulation and the raw flag from soft_set_modulation_color.
void soft_draw_rect_textured(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                             int texpage);
// Texels u0..u1 and v0..v1 spread over the rectangle (scaled and mirrored sprites).
void soft_draw_rect_textured_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                int clut_x, int clut_y, int texpage);
void soft_draw_line_flat(int x0, int y0, int x1, int y1, uint16_t color);
void soft_draw_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
// The 1x VRAM pass of a line as runs of pixels of one colour (c1 is read for Gouraud lines only).
void soft_runs_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool gouraud, SoftRunFn fn,
                    void* ctx);

// Rectangle workers on one surface, in that surface's pixels (the wide-surface tile uses them).
void raster_rect_flat(const RasterSurface& s, int x, int y, int w, int h, uint16_t color);
void raster_rect_textured(const RasterSurface& s, int x, int y, int w, int h, int u, int v,
                          int clut_x, int clut_y, int texpage);
void raster_rect_textured_ex(const RasterSurface& s, int x, int y, int w, int h, int u0, int v0,
                             int u1, int v1, int clut_x, int clut_y, int texpage);
