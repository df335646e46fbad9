// Software rasterizer: span loops that take several pixels a step with SSE4.1 (4 pixels) or AVX2
// (8 pixels), chosen at run time from what the CPU has. They cover the textured colour stage of
// affine, unfiltered triangles (texel fetch through page, window and CLUT, modulation, Gouraud
// colour) and the span writers (semi-transparency, mask test, mask set, one store a step). The
// plain loops stay as the fallback, and the vector loops give the same pixels bit for bit.
#pragma once
#include <cstdint>

#include "runtime/gpu/soft_pixel.h"

enum : int { SPAN_ISA_SCALAR = 0, SPAN_ISA_SSE41 = 1, SPAN_ISA_AVX2 = 2 };

// The widest instruction set of the list above this CPU runs.
int soft_span_isa_best();
// The one the span loops use now: the best at start. Setting it is limited to the best (so a
// benchmark or test can force the plain loops); returns the one in force.
int soft_span_isa();
int soft_set_span_isa(int isa);

// Per-vertex attributes of textured triangles, interpolated in single precision.
enum : int { A_U, A_V, A_R, A_G, A_B, A_UW, A_VW, A_W, A_COUNT };

// Colour source of a textured triangle: raw texels, one modulation colour, Gouraud colours.
enum : int { COLOR_RAW, COLOR_MOD, COLOR_GOURAUD };

// One row's interpolation for the colour stage: value k at pixel x is l[k] + s d[k] with
// s = (x - x_left) / w.
struct TexRow {
    const TexContext* tex;
    float l[A_COUNT], d[A_COUNT];
    int32_t x_left;
    float w;
    float filter_d;
    const uint8_t *mr, *mg, *mb;
    uint32_t mod[3];            // r, g, b modulation channels (5 bits) behind mr, mg, mb
    const TexPalette* pal;      // the CLUT of this pass, for the PAL stages
};

// Fills buf[0 .. n-1] (and may write up to the next multiple of 8 pixels, within SPAN_CHUNK)
// for pixels x0 .. x0 + n - 1 of a row.
using TexSpanFn = void (*)(const TexRow&, int32_t x0, int n, uint32_t* buf);

// The vector colour stage of affine unfiltered textured spans whose texels and CLUT the pass
// does not draw over, for this depth (0..2), colour source and palette choice; null for
// SPAN_ISA_SCALAR.
TexSpanFn tex_span_simd(int isa, int depth, int color, bool pal);

// The vector span writer of this blend index (0..3 the mode, 4 none), mask check and textured
// choice; null for SPAN_ISA_SCALAR.
SpanWriter span_writer_simd(int isa, int blend, bool check, bool textured);
