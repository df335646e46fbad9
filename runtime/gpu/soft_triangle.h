// Software rasterizer: the four triangle operations (backend slots 14..17). Vertices are 1x VRAM
// pixels with the drawing offset already added; quads arrive split into triangles.
#pragma once
#include <cstdint>

void soft_draw_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void soft_draw_triangle_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                                int y2, uint16_t c2);
// Modulation and raw flag from soft_set_modulation_color.
void soft_draw_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                 int x2, int y2, int u2, int v2, int clut_x, int clut_y, int texpage);
// Colours are 24-bit 0xBBGGRR, one per vertex.
void soft_draw_triangle_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                         int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                         int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                         int texpage, int raw);

// The 1x VRAM pass of a triangle as runs of pixels that share their interpolated values, with
// this rasterizer's own coverage and interpolation, clipped to the drawing area. The OpenGL
// backend draws these runs at internal scale 1 so that its VRAM is this rasterizer's.
struct SoftRun {
    int32_t y, x0, x1;      // pixels [x0, x1) of row y
    uint16_t colour;        // untextured: the 15-bit colour
    uint8_t r, g, b;        // textured: the 5-bit modulation colour (16 neutral)
};
using SoftRunFn = void (*)(void* ctx, const SoftRun& run);
void soft_runs_triangle_flat(const int* x, const int* y, uint16_t colour, SoftRunFn fn, void* ctx);
void soft_runs_triangle_gouraud(const int* x, const int* y, const uint16_t* colour, SoftRunFn fn, void* ctx);

// A textured row's interpolation: the texel coordinate at pixel x is
// int(l + float(x - x_left) / float(w) x d) & 0xFF in single precision, for u and v.
struct SoftTexRow {
    int32_t x_left, w;
    float lu, du, lv, dv;
};
using SoftTexRunFn = void (*)(void* ctx, const SoftRun& run, const SoftTexRow& row);
// Textured rows, split into runs only where the modulation colour changes. c24 null: the
// modulation of soft_set_modulation_color; else one 24-bit colour per vertex with the raw flag,
// as soft_draw_triangle_textured_gouraud takes them.
void soft_runs_triangle_textured(const int* x, const int* y, const int* u, const int* v, const uint32_t* c24,
                                 int raw, SoftTexRunFn fn, void* ctx);
