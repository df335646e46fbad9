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

// One half of an affine textured triangle pass for the vector loops: target lines first..last
// (above or below the middle vertex), between the long edge from vertex (long_x, long_y) and the
// short edge from (short_x, short_y). Each edge's x on a line is its start x plus the high word
// of a running 32.32 sum (acc at line first, grown by step a line); the line's fraction along
// an edge is (line - start y) / h. Attribute k (U, V and for Gouraud R, G, B) of an edge on a
// line is a[k] + fraction x d[k]; of a pixel x on the line, left + ((x - x_left) / w) x
// (right - left) with w the line's width (1 when empty).
struct TexHalf {
    int32_t first, last;
    int32_t long_x, long_y, short_x, short_y;
    uint64_t long_acc, short_acc, long_step, short_step;
    float long_h, short_h;
    const float *long_a, *long_d, *short_a, *short_d;
};

// What the halves of one pass share.
struct TexRowsJob {
    const TexContext* tex;
    const TexPalette* pal;      // filled when the stage takes the palette
    uint32_t mod[3];            // r, g, b modulation channels for COLOR_MOD
    uint16_t* pixels;           // the target surface
    int32_t width;
    SpanWriter write;           // the pass's writer (not used when opaque)
    uint16_t set_or;
    int32_t clip_left, clip_right;   // inclusive
    int32_t marks_dirty;        // mark every line drawn in the dirty VRAM lines
};

using TexRowsFn = void (*)(const TexRowsJob& job, const TexHalf& half);

// The vector loops for halves of affine unfiltered textured triangles whose texels and CLUT the
// pass does not draw over, for this depth (0..2), colour source and palette choice; opaque: no
// blending and no mask check, so pixels are stored directly. Null for SPAN_ISA_SCALAR.
TexRowsFn tex_rows_simd(int isa, int depth, int color, bool pal, bool opaque);

// The vector span writer of this blend index (0..3 the mode, 4 none), mask check and textured
// choice; null for SPAN_ISA_SCALAR.
SpanWriter span_writer_simd(int isa, int blend, bool check, bool textured);
