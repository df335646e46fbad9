// At internal scale 1 the OpenGL backend draws triangles and lines with the software
// rasterizer's coverage and interpolation rules (soft_triangle.h, soft_rect_line.h). A triangle
// is one primitive, the convex hull of its rows' pixels, whose rows' values (span, the unclipped
// left end and width, colours or texel interpolation and Gouraud modulation) the rasterizer's
// walker writes into the row table (gl_row_table.h); the drawing programs discard the pixels
// outside a row's span and repeat the rasterizer's single-precision steps per pixel. A line is
// drawn as its runs of pixels of one colour, each one axis-aligned quad. The pixels are then the
// software rasterizer's, bit for bit, in read-back VRAM. Raised scales, precise (PGXP) vertices,
// projected primitives, native-wide surfaces, dithered shaded primitives, replacement textures,
// texture banks and filtered sampling keep the plain triangle submission.
#pragma once
#include <cstdint>

// Tests: the plain GL path at 1x too (to compare other features against it alone).
extern bool gl_runs_disabled;
bool gl_runs_untextured_on();   // this primitive goes through the rasterizer's rows or runs
bool gl_runs_textured_on();
// The vertex colour channel (0..1) under which the textured program's modulation gives the
// console's modulation by the 5-bit channel m, min((m x t) >> 4, 31), for every texel channel t.
float gl_runs_modulation(int m);

void gl_runs_triangle_flat(const int32_t* x, const int32_t* y, uint16_t colour, int blend);
void gl_runs_triangle_gouraud(const int32_t* x, const int32_t* y, const uint16_t* colour, int blend);
void gl_runs_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool gouraud, int blend);
// c24 null: the flat modulation colour; else one 24-bit colour per vertex with the raw flag.
void gl_runs_triangle_textured(const int32_t* x, const int32_t* y, const int32_t* u, const int32_t* v,
                               const uint32_t* c24, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw,
                               int blend);
