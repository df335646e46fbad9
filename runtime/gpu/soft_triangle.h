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

// Pixel runs of one value: a line's 1x VRAM pass hands them on (soft_rect_line.h).
struct SoftRun {
    int32_t y, x0, x1;      // pixels [x0, x1) of row y
    uint16_t colour;        // the 15-bit colour
};
using SoftRunFn = void (*)(void* ctx, const SoftRun& run);

// The 1x VRAM pass of a triangle row by row, with this rasterizer's own coverage and
// interpolation, clipped to the drawing area. The OpenGL backend draws each triangle at internal
// scale 1 as one primitive over these rows and repeats the per-pixel steps from their values, so
// that its VRAM is this rasterizer's. At pixel x of a row the interpolation fraction is
// f = float(x - x_left) / float(w), in single precision.
struct SoftRow {
    int32_t y, xs, xe;      // pixels [xs, xe) of row y, never empty
    int32_t x_left, w;      // the unclipped left end and the width (at least 1) the values run over
};
// Untextured: channel k (red, green, blue) of pixel x is clamp(c[k] + int(f x dc[k]), 0, 31).
struct SoftShadeRow {
    SoftRow span;
    int32_t c[3];
    float dc[3];            // 0 for a flat triangle
};
using SoftShadeRowFn = void (*)(void* ctx, const SoftShadeRow& row);
void soft_rows_triangle_flat(const int* x, const int* y, uint16_t colour, SoftShadeRowFn fn, void* ctx);
void soft_rows_triangle_gouraud(const int* x, const int* y, const uint16_t* colour, SoftShadeRowFn fn, void* ctx);

// Textured: the texel coordinate of pixel x is int(l + f x d) & 0xFF for u and v. The
// modulation is the triangle's 5-bit colour (16 neutral) or, Gouraud, channel k of pixel x is
// clamp(int(lc[k] + f x dc[k]), 0, 31).
struct SoftTexRow {
    SoftRow span;
    float lu, du, lv, dv;
    float lc[3], dc[3];     // Gouraud modulation only
};
struct SoftTexShade {
    bool gouraud;
    uint8_t mod[3];         // the modulation when not Gouraud
};
using SoftTexRowFn = void (*)(void* ctx, const SoftTexRow& row);
// shade is set before the first row. c24 null: the modulation of soft_set_modulation_color; else
// one 24-bit colour per vertex with the raw flag, as soft_draw_triangle_textured_gouraud takes them.
void soft_rows_triangle_textured(const int* x, const int* y, const int* u, const int* v, const uint32_t* c24,
                                 int raw, SoftTexShade* shade, SoftTexRowFn fn, void* ctx);
