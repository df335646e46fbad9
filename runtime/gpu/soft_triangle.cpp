// Software rasterizer triangles: scan conversion with the console's edge rules (top-left
// coverage, bottom row and right end excluded), Gouraud and texture interpolation, and the three
// passes (VRAM, scaled shadow, wide surface) of each triangle operation.
//
// Edge positions are exact 32.32 fixed point; colours and texture coordinates are interpolated
// in single precision exactly as the console's rules are reproduced here, so the per-pixel
// division stays. Each span is produced by a colour stage chosen once per primitive (texture
// depth, colour source, perspective, filter) into a small buffer, then put into the target by a
// span writer chosen once per primitive (blend mode, mask check). Affine unfiltered textured
// rows go to the vector loops of soft_span_simd, half a triangle at a time, when the CPU has them.
#include "runtime/gpu/soft_triangle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_pixel.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_span_simd.h"
#include "runtime/gpu/vram_dirty.h"

namespace {

// Coordinates beyond this cannot come from the GPU at any scale; refusing them keeps the 32.32
// edge arithmetic inside 64 bits.
constexpr int32_t COORD_LIMIT = 1 << 28;

bool coords_sane(const int* x, const int* y) {
    for (int i = 0; i < 3; i++)
        if (x[i] <= -COORD_LIMIT || x[i] >= COORD_LIMIT || y[i] <= -COORD_LIMIT || y[i] >= COORD_LIMIT)
            return false;
    return true;
}

int64_t edge_step(int64_t dx, int64_t dy) {
    int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    return (dx * (int64_t(1) << 32) + bias) / dy;
}

// The rows of a triangle inside the surface's clip rows as two halves, the rows above the
// middle vertex and the rows from it on, each with the short edge running from vertex `from`
// to `to` (the long one runs from top to bottom). Each edge's x is a running sum: step x rows
// + ROUND grows by step a row.
struct WalkHalf {
    int32_t first, last;        // empty when first > last
    int from, to;
    int64_t short_step;
    float short_h;
};
struct TriangleWalk {
    int top, bot;
    int64_t long_step;
    float long_h;
    WalkHalf half[2];
};
constexpr int64_t ROUND = int64_t(0xFFFFF800);

// False when the triangle has no row inside the clip rows.
inline __attribute__((always_inline)) bool walk_setup(const RasterSurface& s, const int* x, const int* y,
                                                      TriangleWalk* w) {
    if (!coords_sane(x, y)) return false;
    // Vertices by y; equal ones keep their order (either order covers the same pixels).
    int idx[3] = {0, 1, 2};
    if (y[idx[1]] < y[idx[0]]) std::swap(idx[0], idx[1]);
    if (y[idx[2]] < y[idx[1]]) std::swap(idx[1], idx[2]);
    if (y[idx[1]] < y[idx[0]]) std::swap(idx[0], idx[1]);
    const int top = idx[0], mid = idx[1], bot = idx[2];
    if (y[top] == y[bot]) return false;
    int32_t y_first = std::max(y[top], s.clip_top);
    int32_t y_last = std::min(y[bot] - 1, s.clip_bottom);
    if (y_first > y_last) return false;
    w->top = top;
    w->bot = bot;
    w->long_step = edge_step(int64_t(x[bot]) - x[top], int64_t(y[bot]) - y[top]);
    w->long_h = float(y[bot] - y[top]);
    w->half[0] = {y_first, std::min(y_last, y[mid] - 1), top, mid,
                  y[mid] > y[top] ? edge_step(int64_t(x[mid]) - x[top], int64_t(y[mid]) - y[top]) : 0,
                  y[mid] > y[top] ? float(y[mid] - y[top]) : 1.0f};
    w->half[1] = {std::max(y_first, y[mid]), y_last, mid, bot,
                  y[bot] > y[mid] ? edge_step(int64_t(x[bot]) - x[mid], int64_t(y[bot]) - y[mid]) : 0,
                  y[bot] > y[mid] ? float(y[bot] - y[mid]) : 1.0f};
    return true;
}

// One row as the walker hands it on: the long edge (top to bottom vertex) and the short edge
// in use, each with its x on the row and the row's fraction along it.
struct RowEdges {
    int32_t y;
    int32_t x_long, x_short;
    float t_long, t_short;
    int long_from, long_to;     // vertex indices
    int short_from, short_to;
};

// Walks the rows of a triangle inside the surface's clip rows and calls row(RowEdges).
template <class RowFn>
void walk_triangle(const RasterSurface& s, const int* x, const int* y, RowFn&& row) {
    TriangleWalk w;
    if (!walk_setup(s, x, y, &w)) return;
    const int top = w.top;
    RowEdges r;
    r.long_from = top;
    r.long_to = w.bot;
    const auto rows = [&](const WalkHalf& h) {
        const int from = h.from;
        r.short_from = from;
        r.short_to = h.to;
        int64_t long_acc = w.long_step * (h.first - y[top]) + ROUND;
        int64_t short_acc = h.short_step * (h.first - y[from]) + ROUND;
        for (int32_t yy = h.first; yy <= h.last; yy++) {
            r.y = yy;
            r.x_long = x[top] + int32_t(long_acc >> 32);
            r.t_long = float(yy - y[top]) / w.long_h;
            r.x_short = x[from] + int32_t(short_acc >> 32);
            r.t_short = float(yy - y[from]) / h.short_h;
            long_acc += w.long_step;
            short_acc += h.short_step;
            row(r);
        }
    };
    // Two calls rather than a loop, so each half's row loop is compiled on its own.
    rows(w.half[0]);
    rows(w.half[1]);
}

// The drawn part of a row: [xs, xe) inside the clip, with the unclipped ends for interpolation.
struct RowSpan {
    int32_t x_left, x_right, xs, xe;
    bool long_is_left;
};

bool row_span(const RasterSurface& s, const RowEdges& r, RowSpan* out) {
    out->long_is_left = r.x_long < r.x_short;
    out->x_left = std::min(r.x_long, r.x_short);
    out->x_right = std::max(r.x_long, r.x_short);
    out->xs = std::max(out->x_left, s.clip_left);
    out->xe = std::min(out->x_right, s.clip_right + 1);
    return out->xs < out->xe;
}

// ---- Span interpolation, four pixels at a time ----

using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));

// Truncated interpolants along a span: out[a][i] = int(l[a] + f d[a]) with f = (first + i) / w,
// for COUNT attributes. The vector steps do per lane exactly the single-precision operations of
// the scalar formula, so every result is the same bit for bit.
template <int COUNT>
void span_trunc(int32_t first, int n, float w, const float* l, const float* d, int32_t (*out)[SPAN_CHUNK]) {
    int i = 0;
    v4i k = {first, first + 1, first + 2, first + 3};
    for (; i + 4 <= n; i += 4, k += 4) {
        const v4f f = __builtin_convertvector(k, v4f) / w;
        for (int a = 0; a < COUNT; a++) {
            const v4i r = __builtin_convertvector(l[a] + f * d[a], v4i);
            std::memcpy(out[a] + i, &r, sizeof r);
        }
    }
    for (; i < n; i++) {
        const float f = float(first + i) / w;
        for (int a = 0; a < COUNT; a++) out[a][i] = int32_t(l[a] + f * d[a]);
    }
}

// ---- Flat and Gouraud ----

void raster_triangle_flat(const RasterSurface& s, const int* x, const int* y, uint16_t colour) {
    const SpanFiller fill = span_filler();
    const uint16_t set_or = span_set_or();
    colour &= 0x7FFF;
    walk_triangle(s, x, y, [&](const RowEdges& r) {
        RowSpan sp;
        if (!row_span(s, r, &sp)) return;
        fill(s.pixels + size_t(r.y) * size_t(s.width) + sp.xs, sp.xe - sp.xs, colour, set_or);
        if (s.marks_dirty) gpu_vram_dirty_mark_line(r.y);
    });
}

// A Gouraud row's left colour and its left-to-right differences, per 5-bit channel.
inline __attribute__((always_inline)) void gouraud_row(const int (*c)[3], const RowEdges& r, const RowSpan& sp,
                                                       int* left, float* delta) {
    int lc[3], sc[3];
    for (int ch = 0; ch < 3; ch++) {
        int a = c[r.long_from][ch], b = c[r.long_to][ch];
        lc[ch] = a + int(r.t_long * float(b - a));
        a = c[r.short_from][ch];
        b = c[r.short_to][ch];
        sc[ch] = a + int(r.t_short * float(b - a));
    }
    const int* l = sp.long_is_left ? lc : sc;
    const int* rt = sp.long_is_left ? sc : lc;
    for (int ch = 0; ch < 3; ch++) {
        left[ch] = l[ch];
        delta[ch] = float(rt[ch] - l[ch]);
    }
}

// The drawn rows of a Gouraud triangle: row(r, sp, left, delta) with gouraud_row's values.
template <class RowFn>
void gouraud_walk(const RasterSurface& s, const int* x, const int* y, const uint16_t* colour, RowFn&& row) {
    int c[3][3];
    for (int i = 0; i < 3; i++)
        for (int ch = 0; ch < 3; ch++) c[i][ch] = (colour[i] >> (5 * ch)) & 0x1F;
    walk_triangle(s, x, y, [&](const RowEdges& r) {
        RowSpan sp;
        if (!row_span(s, r, &sp)) return;
        int left[3];
        float delta[3];
        gouraud_row(c, r, sp, left, delta);
        row(r, sp, left, delta);
    });
}

// The colours of a Gouraud triangle's rows as this rasterizer computes them: emit(y, x, n, buf)
// receives n pixels from x of row y, each a 15-bit colour with SPAN_BLEND.
template <class Emit>
void gouraud_rows(const RasterSurface& s, const int* x, const int* y, const uint16_t* colour, Emit&& emit) {
    gouraud_walk(s, x, y, colour,
                 [&](const RowEdges& r, const RowSpan& sp, const int* left, const float* delta)
                     __attribute__((always_inline)) {
        const int lr = left[0], lg = left[1], lb = left[2];
        // left + trunc(f x (right - left)): the interpolant starts at 0 (0 + x is x exactly).
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        const float w = float(sp.x_right - sp.x_left);
        uint32_t buf[SPAN_CHUNK];
        int32_t steps[3][SPAN_CHUNK];
        for (int32_t x0 = sp.xs; x0 < sp.xe; x0 += SPAN_CHUNK) {
            int n = std::min(SPAN_CHUNK, sp.xe - x0);
            span_trunc<3>(x0 - sp.x_left, n, w, zero, delta, steps);
            for (int i = 0; i < n; i++) {
                int rr = std::clamp(lr + steps[0][i], 0, 31);
                int gg = std::clamp(lg + steps[1][i], 0, 31);
                int bb = std::clamp(lb + steps[2][i], 0, 31);
                buf[i] = uint32_t(rr | gg << 5 | bb << 10) | SPAN_BLEND;
            }
            emit(r.y, x0, n, buf);
        }
    });
}

void raster_triangle_gouraud(const RasterSurface& s, const int* x, const int* y,
                             const uint16_t* colour) {
    const SpanWriter write = span_writer(false);
    const uint16_t set_or = span_set_or();
    gouraud_rows(s, x, y, colour, [&](int32_t yy, int32_t x0, int n, const uint32_t* buf) {
        write(s.pixels + size_t(yy) * size_t(s.width) + x0, buf, n, set_or);
        if (s.marks_dirty) gpu_vram_dirty_mark_line(yy);
    });
}

// ---- Textured ----

// One row's interpolation for the colour stage: value k at pixel x is L[k] + s D[k] with
// s = (x - x_left) / w.
struct TexRow {
    const TexContext* tex;
    float l[A_COUNT], d[A_COUNT];
    int32_t x_left;
    float w;
    float filter_d;
    const uint8_t *mr, *mg, *mb;
    const TexPalette* pal;      // the CLUT of this pass, for the PAL stages
};

// Keeps a perspective-divided coordinate inside what an int can hold.
inline float coord_bound(float v) { return std::fmin(std::fmax(v, -1.0e9f), 1.0e9f); }

struct Rgb {
    int r, g, b;
};

// The colour stage of one texel: transparent texels (0) are skipped, the others keep their
// mask bit and are drawn raw, modulated by the flat colour, or (Gouraud) modulated by the
// 5-bit colour rgb() gives for this pixel, which is computed only for drawn texels.
template <int COLOR, typename RgbAt>
inline __attribute__((always_inline)) uint32_t texel_colour(uint32_t texel, const TexRow& t, RgbAt rgb) {
    if (texel == 0) return SPAN_SKIP;
    uint32_t colour;
    if constexpr (COLOR == COLOR_RAW) {
        colour = texel & 0x7FFF;
    } else if constexpr (COLOR == COLOR_MOD) {
        colour = modulate(texel, t.mr, t.mg, t.mb);
    } else {
        const Rgb c = rgb();
        colour = modulate(texel, soft_mod.v[std::clamp(c.r, 0, 31)], soft_mod.v[std::clamp(c.g, 0, 31)],
                          soft_mod.v[std::clamp(c.b, 0, 31)]);
    }
    return colour | (texel & 0x8000);
}

template <int DEPTH, int COLOR, bool PERSP, bool FILTER, bool PAL>
void tex_span(const TexRow& row, int32_t x0, int n, uint32_t* buf) {
    // Local copies: stores into buf could otherwise alias the row's and context's words.
    const TexContext tex = *row.tex;
    const TexRow t = row;
    const int32_t first = x0 - t.x_left;
    if constexpr (!PERSP && !FILTER) {
        // The common case: coordinates (and colours) for the whole run first, then the texels.
        constexpr int COUNT = COLOR == COLOR_GOURAUD ? 5 : 2;
        int32_t a[COUNT][SPAN_CHUNK];
        span_trunc<COUNT>(first, n, t.w, t.l, t.d, a);
        const TexPalette* pal = t.pal;
        for (int i = 0; i < n; i++) {
            const uint32_t u = uint32_t(a[A_U][i]) & 0xFF, v = uint32_t(a[A_V][i]) & 0xFF;
            uint32_t texel;
            if constexpr (PAL) {
                const uint32_t index = tex_index_t<DEPTH>(tex, u, v);
                if constexpr (COLOR != COLOR_GOURAUD) {
                    buf[i] = pal->word[index];
                    continue;
                }
                texel = pal->texel[index];
            } else {
                texel = tex_fetch_t<DEPTH>(tex, u, v);
            }
            buf[i] = texel_colour<COLOR>(texel, t, [&] {
                return Rgb{a[A_R][i], a[A_G][i], a[A_B][i]};
            });
        }
        return;
    }
    for (int i = 0; i < n; i++) {
        const float f = float(first + i) / t.w;
        float u = t.l[A_U] + f * t.d[A_U];
        float v = t.l[A_V] + f * t.d[A_V];
        if constexpr (PERSP) {
            float w = t.l[A_W] + f * t.d[A_W];
            if (w > 1e-12f) {
                u = coord_bound((t.l[A_UW] + f * t.d[A_UW]) / w);
                v = coord_bound((t.l[A_VW] + f * t.d[A_VW]) / w);
            }
        }
        uint32_t texel;
        if constexpr (FILTER) {
            texel = tex_sample_bilinear_t<DEPTH>(tex, u + t.filter_d, v + t.filter_d);
        } else {
            texel = tex_fetch_t<DEPTH>(tex, uint32_t(int32_t(u)) & 0xFF, uint32_t(int32_t(v)) & 0xFF);
        }
        buf[i] = texel_colour<COLOR>(texel, t, [&] {
            return Rgb{int(t.l[A_R] + f * t.d[A_R]), int(t.l[A_G] + f * t.d[A_G]),
                       int(t.l[A_B] + f * t.d[A_B])};
        });
    }
}

using TexSpanFn = void (*)(const TexRow&, int32_t, int, uint32_t*);

template <int DEPTH, int COLOR>
TexSpanFn tex_span_pick(bool persp, bool filter, bool pal) {
    if (persp) return filter ? tex_span<DEPTH, COLOR, true, true, false> : tex_span<DEPTH, COLOR, true, false, false>;
    if (filter) return tex_span<DEPTH, COLOR, false, true, false>;
    if constexpr (DEPTH < 2) {
        if (pal) return tex_span<DEPTH, COLOR, false, false, true>;
    }
    return tex_span<DEPTH, COLOR, false, false, false>;
}

template <int DEPTH>
TexSpanFn tex_span_for_color(int color, bool persp, bool filter, bool pal) {
    switch (color) {
    case COLOR_RAW: return tex_span_pick<DEPTH, COLOR_RAW>(persp, filter, pal);
    case COLOR_MOD: return tex_span_pick<DEPTH, COLOR_MOD>(persp, filter, pal);
    default: return tex_span_pick<DEPTH, COLOR_GOURAUD>(persp, filter, pal);
    }
}

TexSpanFn tex_span_fn(int depth, int color, bool persp, bool filter, bool pal) {
    switch (depth) {
    case 0: return tex_span_for_color<0>(color, persp, filter, pal);
    case 1: return tex_span_for_color<1>(color, persp, filter, pal);
    default: return tex_span_for_color<2>(color, persp, filter, pal);
    }
}

// A textured triangle as its passes draw it.
struct TexTriangle {
    float a[3][A_COUNT];
    int color;           // COLOR_*
    bool persp;
    TexContext tex;
    uint8_t mod[3];      // r, g, b for COLOR_MOD
};

// The first nattr attributes of a textured triangle along its rows: each edge's differences are
// taken once; row() gives a row's left value and left-to-right difference of each.
struct TexEdges {
    const TexTriangle& tri;
    int nattr;
    float delta[3][3][A_COUNT];

    TexEdges(const TexTriangle& t, int n) : tri(t), nattr(n) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                for (int k = 0; k < A_COUNT; k++) delta[i][j][k] = t.a[j][k] - t.a[i][k];
    }

    void row(const RowEdges& r, const RowSpan& sp, float* l, float* d) const {
        const float* la = tri.a[r.long_from];
        const float* dl = delta[r.long_from][r.long_to];
        const float* sa = tri.a[r.short_from];
        const float* ds = delta[r.short_from][r.short_to];
        const float tl = r.t_long, ts = r.t_short;
        const bool long_left = sp.long_is_left;
        for (int k = 0; k < nattr; k++) {
            const float lv = la[k] + tl * dl[k], sv = sa[k] + ts * ds[k];
            const float left = long_left ? lv : sv, right = long_left ? sv : lv;
            l[k] = left;
            d[k] = right - left;
        }
    }
};

float row_width(const RowSpan& sp) { return sp.x_right > sp.x_left ? float(sp.x_right - sp.x_left) : 1.0f; }

// A triangle pass through the vector loops, a half at a time: the edges' running sums and each
// edge's attribute differences (the same single-precision subtractions TexEdges takes). Kept
// apart from the plain row loop so that loop is compiled as it is on its own.
__attribute__((noinline)) void tex_halves_simd(const RasterSurface& s, const int* x, const int* y,
                                               const TexTriangle& tri, const TexRowsJob& job, TexRowsFn rows_fn) {
    TriangleWalk w;
    if (!walk_setup(s, x, y, &w)) return;
    constexpr int NATTR = A_B + 1;
    const int nattr = tri.color == COLOR_GOURAUD ? A_B + 1 : A_V + 1;
    float long_d[NATTR], short_d[2][NATTR];
    for (int k = 0; k < nattr; k++) long_d[k] = tri.a[w.bot][k] - tri.a[w.top][k];
    for (int i = 0; i < 2; i++) {
        const WalkHalf& wh = w.half[i];
        if (wh.first > wh.last) continue;
        for (int k = 0; k < nattr; k++) short_d[i][k] = tri.a[wh.to][k] - tri.a[wh.from][k];
        TexHalf h;
        h.first = wh.first;
        h.last = wh.last;
        h.long_x = x[w.top];
        h.long_y = y[w.top];
        h.short_x = x[wh.from];
        h.short_y = y[wh.from];
        h.long_acc = uint64_t(w.long_step * (wh.first - y[w.top]) + ROUND);
        h.short_acc = uint64_t(wh.short_step * (wh.first - y[wh.from]) + ROUND);
        h.long_step = uint64_t(w.long_step);
        h.short_step = uint64_t(wh.short_step);
        h.long_h = w.long_h;
        h.short_h = wh.short_h;
        h.long_a = tri.a[w.top];
        h.long_d = long_d;
        h.short_a = tri.a[wh.from];
        h.short_d = short_d[i];
        rows_fn(job, h);
    }
}

// The CLUT of one textured triangle as its passes take it: built by the first pass that wants
// it and kept for the later ones, since only a pass that may draw over the CLUT (the VRAM pass,
// which then takes no palette) can change it; such a pass drops what was kept.
struct TexPaletteCache {
    TexPalette palette;
    int count = 0;       // entries filled, 0 when nothing is kept
};

void raster_triangle_textured(const RasterSurface& s, const int* x, const int* y,
                              const TexTriangle& tri, TexPaletteCache& cache) {
    const bool filter = soft_state.filter_effective != 0;
    const int bx0 = std::min({x[0], x[1], x[2]}), bx1 = std::max({x[0], x[1], x[2]});
    const int by0 = std::min({y[0], y[1], y[2]}), by1 = std::max({y[0], y[1], y[2]});
    const int reads = tex_reads_target(tri.tex, s, bx0, by0, bx1, by1);
    // A CLUT the pass cannot overwrite is taken once: 16 entries always, 256 when the triangle
    // is large enough to repay it.
    TexPalette& palette = cache.palette;
    if (reads & TEX_READS_CLUT) cache.count = 0;
    const int64_t area = (int64_t(bx1) - bx0 + 1) * (int64_t(by1) - by0 + 1);
    const bool pal = tri.tex.depth < 2 && !tri.persp && !filter && !(reads & TEX_READS_CLUT) &&
                     (tri.tex.depth == 0 || area >= 2048);
    const int entries = tri.tex.depth == 0 ? 16 : 256;
    if (pal && cache.count < entries) {
        tex_palette_build(tri.tex, entries, tri.color == COLOR_RAW, tri.mod[0], tri.mod[1], tri.mod[2], &palette);
        cache.count = entries;
    }
    const uint16_t set_or = span_set_or();

    // Affine unfiltered spans that do not draw over their own texels go to the vector loops,
    // which set up the rows of each half of the triangle themselves; opaque ones need no writer.
    const bool opaque = !soft_state.blend_on && !soft_state.mask_check;
    const TexRowsFn rows_fn = tri.persp || filter || reads
                                  ? nullptr
                                  : tex_rows_simd(soft_span_isa(), tri.tex.depth, tri.color, pal, opaque);
    if (rows_fn) {
        const TexRowsJob job{&tri.tex, &palette, {tri.mod[0], tri.mod[1], tri.mod[2]}, s.pixels, s.width,
                             opaque ? nullptr : span_writer(true), set_or, s.clip_left, s.clip_right, s.marks_dirty};
        tex_halves_simd(s, x, y, tri, job, rows_fn);
        return;
    }

    const int chunk = reads ? 1 : SPAN_CHUNK;
    const SpanWriter write = span_writer(true);
    TexRow t;
    t.tex = &tri.tex;
    t.filter_d = filter_offset(s.scale);
    t.mr = soft_mod.v[tri.mod[0]];
    t.mg = soft_mod.v[tri.mod[1]];
    t.mb = soft_mod.v[tri.mod[2]];
    t.pal = &palette;
    // Only the attributes the stage reads.
    const TexEdges edges(tri, tri.persp ? A_COUNT : tri.color == COLOR_GOURAUD ? A_B + 1 : A_V + 1);
    const TexSpanFn stage = tex_span_fn(tri.tex.depth, tri.color, tri.persp, filter, pal);
    for (int k = 0; k < A_COUNT; k++) t.l[k] = t.d[k] = 0.0f;
    walk_triangle(s, x, y, [&](const RowEdges& r) {
        RowSpan sp;
        if (!row_span(s, r, &sp)) return;
        edges.row(r, sp, t.l, t.d);
        t.x_left = sp.x_left;
        t.w = row_width(sp);
        uint16_t* dst = s.pixels + size_t(r.y) * size_t(s.width);
        uint32_t buf[SPAN_CHUNK];
        for (int32_t x0 = sp.xs; x0 < sp.xe; x0 += chunk) {
            int n = std::min(chunk, sp.xe - x0);
            stage(t, x0, n, buf);
            write(dst + x0, buf, n, set_or);
        }
        if (s.marks_dirty) gpu_vram_dirty_mark_line(r.y);
    });
}

// ---- Passes ----

// A 16.16 precise coordinate times the scale, rounded to nearest with halves away from zero.
int32_t precise_scaled(int n, int32_t p) {
    int64_t v = int64_t(n) * p;
    return v >= 0 ? int32_t((v + 32768) >> 16) : -int32_t((-v + 32768) >> 16);
}

// Runs draw(surface, x, y) for the VRAM pass, the shadow pass and the wide pass, then drops the
// precise values, which belong to this triangle only.
template <class Draw>
void triangle_passes(const int* x, const int* y, Draw&& draw) {
    SoftRasterState& st = soft_state;
    draw(soft_vram_surface(), x, y);
    const int n = st.scale;
    const bool precise = st.precise_xy_valid != 0;
    if (st.shadow) {
        int sx[3], sy[3];
        for (int i = 0; i < 3; i++) {
            sx[i] = precise ? precise_scaled(n, st.precise_x[i]) : n * x[i];
            sy[i] = precise ? precise_scaled(n, st.precise_y[i]) : n * y[i];
        }
        draw(soft_shadow_surface(), sx, sy);
    }
    if (st.wide_current) {
        const int32_t shift = soft_wide_shift();
        const bool stretch = !precise && soft_wide_stretch_active();
        int wx[3], wy[3];
        for (int i = 0; i < 3; i++) {
            if (precise) {
                wx[i] = precise_scaled(n, st.precise_x[i]) + n * shift;
                wy[i] = precise_scaled(n, st.precise_y[i]);
            } else {
                wx[i] = n * ((stretch ? soft_wide_stretch_x(x[i]) : x[i]) + shift);
                wy[i] = n * y[i];
            }
        }
        draw(soft_wide_surface(), wx, wy);
    }
    st.precise_xy_valid = 0;
    st.precise_depth_valid = 0;
}

// Textured triangles whose 1x vertices are collinear draw nothing in any pass.
bool collinear(const int* x, const int* y) {
    return int64_t(x[1] - x[0]) * (y[2] - y[0]) == int64_t(x[2] - x[0]) * (y[1] - y[0]);
}

// The colour source of a textured triangle modulated by the flat colour of
// soft_set_modulation_color; neutral modulation (16) gives the texel itself.
void textured_flat_colour(TexTriangle& tri) {
    const SoftRasterState& st = soft_state;
    tri.mod[0] = st.mod_r;
    tri.mod[1] = st.mod_g;
    tri.mod[2] = st.mod_b;
    const bool neutral = st.mod_r == 16 && st.mod_g == 16 && st.mod_b == 16;
    tri.color = (st.raw_texture || neutral) ? COLOR_RAW : COLOR_MOD;
}

// The colour source of a textured triangle with one 24-bit colour per vertex.
void textured_vertex_colours(TexTriangle& tri, const uint32_t* c, int raw) {
    int ch[3][3];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) {
            ch[i][k] = int((c[i] >> (8 * k)) & 0xFF) >> 3;
            tri.a[i][A_R + k] = float(ch[i][k]);
        }
    bool uniform = true;
    for (int i = 1; i < 3; i++)
        for (int k = 0; k < 3; k++) uniform = uniform && ch[i][k] == ch[0][k];
    // Equal vertex colours interpolate to themselves everywhere: a constant modulation.
    if (raw || (uniform && ch[0][0] == 16 && ch[0][1] == 16 && ch[0][2] == 16)) {
        tri.color = COLOR_RAW;
    } else if (uniform) {
        tri.color = COLOR_MOD;
        for (int k = 0; k < 3; k++) tri.mod[k] = uint8_t(ch[0][k]);
    } else {
        tri.color = COLOR_GOURAUD;
    }
}

void draw_textured(const int* x, const int* y, const int* u, const int* v, TexTriangle& tri) {
    SoftRasterState& st = soft_state;
    if (collinear(x, y)) {
        st.precise_xy_valid = 0;
        st.precise_depth_valid = 0;
        return;
    }
    if (st.filter_effective) tex_uv_limits_triangle(x, y, u, v);
    tri.persp = st.precise_depth_valid != 0;
    for (int i = 0; i < 3; i++) {
        float w = st.precise_w[i];
        tri.a[i][A_U] = float(u[i]);
        tri.a[i][A_V] = float(v[i]);
        tri.a[i][A_UW] = float(u[i]) * w;
        tri.a[i][A_VW] = float(v[i]) * w;
        tri.a[i][A_W] = w;
    }
    TexPaletteCache palette;
    triangle_passes(x, y, [&](const RasterSurface& s, const int* px, const int* py) {
        raster_triangle_textured(s, px, py, tri, palette);
    });
}

}  // namespace

void soft_draw_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    triangle_passes(x, y, [&](const RasterSurface& s, const int* px, const int* py) {
        raster_triangle_flat(s, px, py, color);
    });
}

void soft_draw_triangle_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                                int y2, uint16_t c2) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const uint16_t c[3] = {c0, c1, c2};
    triangle_passes(x, y, [&](const RasterSurface& s, const int* px, const int* py) {
        raster_triangle_gouraud(s, px, py, c);
    });
}

void soft_draw_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                 int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                 int texpage) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    TexTriangle tri{};
    tri.tex = tex_context(texpage, clut_x, clut_y);
    textured_flat_colour(tri);
    draw_textured(x, y, u, v, tri);
}

void soft_draw_triangle_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                         int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                         int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                         int texpage, int raw) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    TexTriangle tri{};
    tri.tex = tex_context(texpage, clut_x, clut_y);
    textured_vertex_colours(tri, c, raw);
    draw_textured(x, y, u, v, tri);
}

// ---- Rows of the 1x VRAM pass ----

namespace {

SoftRow soft_row(const RowEdges& r, const RowSpan& sp) {
    return SoftRow{r.y, sp.xs, sp.xe, sp.x_left, sp.x_right > sp.x_left ? sp.x_right - sp.x_left : 1};
}

}  // namespace

void soft_rows_triangle_flat(const int* x, const int* y, uint16_t colour, SoftShadeRowFn fn, void* ctx) {
    const RasterSurface s = soft_vram_surface();
    SoftShadeRow row{};
    for (int ch = 0; ch < 3; ch++) row.c[ch] = (colour >> (5 * ch)) & 0x1F;
    walk_triangle(s, x, y, [&](const RowEdges& r) {
        RowSpan sp;
        if (!row_span(s, r, &sp)) return;
        row.span = soft_row(r, sp);
        fn(ctx, row);
    });
}

void soft_rows_triangle_gouraud(const int* x, const int* y, const uint16_t* colour, SoftShadeRowFn fn, void* ctx) {
    gouraud_walk(soft_vram_surface(), x, y, colour,
                 [&](const RowEdges& r, const RowSpan& sp, const int* left, const float* delta) {
                     SoftShadeRow row;
                     row.span = soft_row(r, sp);
                     for (int ch = 0; ch < 3; ch++) {
                         row.c[ch] = left[ch];
                         row.dc[ch] = delta[ch];
                     }
                     fn(ctx, row);
                 });
}

void soft_rows_triangle_textured(const int* x, const int* y, const int* u, const int* v, const uint32_t* c24,
                                 int raw, SoftTexShade* shade, SoftTexRowFn fn, void* ctx) {
    TexTriangle tri{};
    if (c24) textured_vertex_colours(tri, c24, raw);
    else textured_flat_colour(tri);
    const bool gouraud = tri.color == COLOR_GOURAUD;
    shade->gouraud = gouraud;
    for (int k = 0; k < 3; k++) shade->mod[k] = uint8_t(tri.color == COLOR_RAW ? 16 : tri.mod[k]);
    if (collinear(x, y)) return;
    for (int i = 0; i < 3; i++) {
        tri.a[i][A_U] = float(u[i]);
        tri.a[i][A_V] = float(v[i]);
    }
    const RasterSurface s = soft_vram_surface();
    const TexEdges edges(tri, gouraud ? A_B + 1 : A_V + 1);
    walk_triangle(s, x, y, [&](const RowEdges& r) {
        RowSpan sp;
        if (!row_span(s, r, &sp)) return;
        float l[A_COUNT] = {}, d[A_COUNT] = {};
        edges.row(r, sp, l, d);
        SoftTexRow row{soft_row(r, sp), l[A_U], d[A_U], l[A_V], d[A_V], {}, {}};
        for (int k = 0; k < 3; k++) {
            row.lc[k] = l[A_R + k];
            row.dc[k] = d[A_R + k];
        }
        fn(ctx, row);
    });
}
