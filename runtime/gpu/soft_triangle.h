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
