// Software rasterizer: the pixel rules every drawing operation shares (mask test, modulation,
// semi-transparency, mask set) and the texel lookup through texture page, CLUT and texture window.
// Spans are produced in two stages: a colour stage fills a small buffer of SpanPixel words, and
// a writer chosen once per primitive (blend mode x mask check x textured) puts them into the
// target. Everything fixed for a primitive is decided before the span loops run.
#pragma once
#include <cstdint>

#include "runtime/gpu/soft_raster_state.h"

// One buffered span pixel: bits 0-14 the colour, bit 15 "blend this pixel" (a textured pixel
// whose texel has bit 15 set; always set for untextured pixels), bit 16 "leave the target alone"
// (a transparent texel).
constexpr uint32_t SPAN_BLEND = 0x8000;
constexpr uint32_t SPAN_SKIP = 0x10000;
constexpr int SPAN_CHUNK = 256;   // pixels a colour stage produces at a time

// Semi-transparency of whole pixels: B the target, F the new colour, 5-bit channels.
uint16_t soft_semi_transparency_blend(uint16_t b, uint16_t f, int mode);

#include "runtime/gpu/soft_blend.inc"

template <int MODE>
inline uint16_t blend_pixel(uint32_t b, uint32_t f) {
    return uint16_t(blend_word<MODE, uint32_t, int32_t>(b, f));
}

// Modulation: min((m x t) >> 4, 31) for a 5-bit modulation channel m and texel channel t.
struct ModTable {
    uint8_t v[32][32];
};
constexpr ModTable make_mod_table() {
    ModTable t{};
    for (int m = 0; m < 32; m++)
        for (int c = 0; c < 32; c++) t.v[m][c] = uint8_t((m * c) >> 4 < 31 ? (m * c) >> 4 : 31);
    return t;
}
inline constexpr ModTable soft_mod = make_mod_table();

inline uint16_t modulate(uint32_t t, const uint8_t* mr, const uint8_t* mg, const uint8_t* mb) {
    return uint16_t(mr[t & 0x1F] | mg[(t >> 5) & 0x1F] << 5 | mb[(t >> 10) & 0x1F] << 10);
}

// Everything a texel fetch needs for one primitive.
struct TexContext {
    const uint16_t* vram;
    const uint16_t* clut;     // the CLUT's VRAM line
    uint32_t clut_x;
    uint32_t page_x;          // pixels
    uint32_t page_y;          // 0 or 256
    uint32_t u_and, u_or, v_and, v_or;   // texture window
    int depth;                // 0 4-bit, 1 8-bit, 2 15-bit
    int window_on;            // either window mask is non-zero
};

TexContext tex_context(int texpage, int clut_x, int clut_y);

template <int DEPTH>
inline uint16_t tex_fetch_t(const TexContext& t, uint32_t u, uint32_t v) {
    u = (u & t.u_and) | t.u_or;
    v = (v & t.v_and) | t.v_or;
    const uint16_t* line = t.vram + ((t.page_y + v) & 0x1FF) * 1024;
    if constexpr (DEPTH == 2) {
        return line[(t.page_x + u) & 0x3FF];
    } else if constexpr (DEPTH == 1) {
        const uint32_t index = (line[(t.page_x + (u >> 1)) & 0x3FF] >> ((u & 1) * 8)) & 0xFF;
        return t.clut[(t.clut_x + index) & 0x3FF];
    } else {
        const uint32_t index = (line[(t.page_x + (u >> 2)) & 0x3FF] >> ((u & 3) * 4)) & 0xF;
        return t.clut[(t.clut_x + index) & 0x3FF];
    }
}

// Whether a primitive covering target pixels x0..x1, y0..y1 (inclusive) of surface s may write
// texels (TEX_READS_PAGE) or CLUT entries (TEX_READS_CLUT) it also reads: only when s is the
// bound VRAM image. Such primitives are drawn pixel by pixel so every read sees the writes
// before it, and a CLUT that may change is never taken into a palette.
constexpr int TEX_READS_PAGE = 1;
constexpr int TEX_READS_CLUT = 2;
int tex_reads_target(const TexContext& t, const RasterSurface& s, int x0, int y0, int x1, int y1);

// CLUT index of texel (u, v) of a 4-bit (DEPTH 0) or 8-bit (DEPTH 1) page, through the window.
template <int DEPTH>
inline uint32_t tex_index_t(const TexContext& t, uint32_t u, uint32_t v) {
    u = (u & t.u_and) | t.u_or;
    v = (v & t.v_and) | t.v_or;
    const uint16_t* line = t.vram + ((t.page_y + v) & 0x1FF) * 1024;
    if constexpr (DEPTH == 1) return (line[(t.page_x + (u >> 1)) & 0x3FF] >> ((u & 1) * 8)) & 0xFF;
    else return (line[(t.page_x + (u >> 2)) & 0x3FF] >> ((u & 3) * 4)) & 0xF;
}

// A CLUT taken once for a whole primitive pass: each entry's texel and, for a constant
// modulation, its finished SpanPixel word.
struct TexPalette {
    uint32_t word[256];
    uint16_t texel[256];
};

// Fills entries 0..count-1 from the CLUT; raw: texels unmodulated, else modulated by the
// 5-bit channels mr, mg, mb.
void tex_palette_build(const TexContext& t, int count, bool raw, int mr, int mg, int mb, TexPalette* out);

// Texel at (u, v), 0..255 each, of a page with its CLUT, through the current texture window.
uint16_t tex_fetch(int u, int v, int texpage, int clut_x, int clut_y);

// Bilinear sample around (u, v); 0 when transparent. Clamped to the uv_* bounds of the state
// when the texture window is off.
template <int DEPTH>
uint16_t tex_sample_bilinear_t(const TexContext& t, float u, float v);
uint16_t tex_sample_bilinear(float u, float v, int texpage, int clut_x, int clut_y);

// Offset added to filtered coordinates on a surface of this scale.
inline float filter_offset(int scale) { return scale > 0 ? 0.5f / float(scale) - 0.015625f : 0.484375f; }

// Clamp bounds of the filter for one textured triangle (1x vertices), into uv_min/max_u/v.
void tex_uv_limits_triangle(const int* x, const int* y, const int* u, const int* v);
// Clamp bounds of a pair of texel ends, as rectangles take them.
void tex_uv_limits_range(int lo, int hi, uint8_t* out_min, uint8_t* out_max);

// One span of buffered pixels into the target. BLEND 0..3 is the mode, 4 no blending. TEX:
// pixels may be transparent, blend only when their texel's bit 15 was set and write that bit.
// Written without branches on the pixel values: transparent texels and protected targets come
// and go unpredictably within a span, so each pixel selects between the old and the new value.
template <int BLEND, bool CHECK, bool TEX>
void write_span(uint16_t* dst, const uint32_t* src, int n, uint16_t set_or) {
    for (int i = 0; i < n; i++) {
        const uint32_t s = src[i];
        const uint32_t d = dst[i];
        uint32_t c = s & 0x7FFF;
        if constexpr (BLEND < 4) {
            const uint32_t blended = blend_pixel<BLEND>(d, c);
            if constexpr (TEX) c = (s & SPAN_BLEND) ? blended : c;
            else c = blended;
        }
        bool keep = false;
        if constexpr (TEX) keep = (s & SPAN_SKIP) != 0;
        if constexpr (CHECK) keep = keep || (d & 0x8000) != 0;
        // A textured pixel keeps its texel's bit 15 (SPAN_BLEND); set_or forces it on.
        if constexpr (TEX) c |= s & SPAN_BLEND;
        dst[i] = uint16_t(keep ? d : (c | set_or));
    }
}

// Span writers of the current blend, mask and textured choice (vector loops where the CPU has
// them, see soft_span_simd).
using SpanWriter = void (*)(uint16_t* dst, const uint32_t* src, int n, uint16_t set_or);
using SpanFiller = void (*)(uint16_t* dst, int n, uint16_t colour, uint16_t set_or);
SpanWriter span_writer(bool textured);
SpanFiller span_filler();
inline uint16_t span_set_or() { return soft_state.mask_set ? 0x8000 : 0; }
