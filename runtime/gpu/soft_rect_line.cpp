// Software rasterizer rectangles and lines. Rectangles are drawn into VRAM, into the shadow at
// scale N (N x N target pixels a texel) and into the wide surface, where a flat rectangle that
// covers the buffer's whole 4:3 width spans the whole surface and stretched backdrops spread
// their texels over the stretched width. Lines are Bresenham with both ends drawn; the shadow
// and wide surfaces get an N x N block per point.
#include "runtime/gpu/soft_rect_line.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_pixel.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/vram_dirty.h"

namespace {

// Rectangles larger than this cannot come from the GPU at any scale.
constexpr int32_t RECT_LIMIT = 1 << 24;

bool rect_sane(int x, int y, int w, int h) {
    return std::abs(x) < RECT_LIMIT && std::abs(y) < RECT_LIMIT && w < RECT_LIMIT && h < RECT_LIMIT;
}

// Rows and columns of a rectangle inside the surface's clip, inclusive; false when none.
bool rect_clip(const RasterSurface& s, int x, int y, int w, int h, int* x0, int* y0, int* x1,
               int* y1) {
    if (w <= 0 || h <= 0 || !rect_sane(x, y, w, h)) return false;
    *x0 = std::max(x, s.clip_left);
    *x1 = std::min(x + w - 1, s.clip_right);
    *y0 = std::max(y, s.clip_top);
    *y1 = std::min(y + h - 1, s.clip_bottom);
    return *x0 <= *x1 && *y0 <= *y1;
}

// ---- Textured rectangle colour stage ----

enum : int { RECT_RAW, RECT_MOD };

// One row of a textured rectangle: the texel column of each target pixel (u as an integer
// without the filter, as a float with it) and the row's v.
struct RectRow {
    const TexContext* tex;
    const uint8_t *mr, *mg, *mb;
    const TexPalette* pal;    // the CLUT of this pass, for the PAL stages
    uint32_t v;
    float vf;
};

template <int DEPTH, int COLOR, bool FILTER, bool PAL>
void rect_span(const RectRow& row, const uint8_t* uc, const float* uf, int n, uint32_t* buf) {
    // Local copies: stores into buf could otherwise alias the row's and context's words.
    const TexContext tex = *row.tex;
    const RectRow r = row;
    if constexpr (PAL) {
        const uint32_t* words = r.pal->word;
        for (int i = 0; i < n; i++) buf[i] = words[tex_index_t<DEPTH>(tex, uc[i], r.v)];
        return;
    }
    for (int i = 0; i < n; i++) {
        uint32_t texel;
        if constexpr (FILTER) {
            texel = tex_sample_bilinear_t<DEPTH>(tex, uf[i], r.vf);
        } else {
            texel = tex_fetch_t<DEPTH>(tex, uc[i], r.v);
        }
        if (texel == 0) {
            buf[i] = SPAN_SKIP;
            continue;
        }
        uint32_t colour;
        if constexpr (COLOR == RECT_RAW) colour = texel & 0x7FFF;
        else colour = modulate(texel, r.mr, r.mg, r.mb);
        buf[i] = colour | (texel & 0x8000);
    }
}

using RectSpanFn = void (*)(const RectRow&, const uint8_t*, const float*, int, uint32_t*);

template <int DEPTH>
constexpr RectSpanFn rect_span_variants[2][2] = {
    {rect_span<DEPTH, RECT_RAW, false, false>, rect_span<DEPTH, RECT_RAW, true, false>},
    {rect_span<DEPTH, RECT_MOD, false, false>, rect_span<DEPTH, RECT_MOD, true, false>},
};

// The palette already holds the modulation, so one stage serves raw and modulated sprites.
RectSpanFn rect_span_fn(int depth, int color, bool filter, bool pal) {
    switch (depth) {
    case 0: return pal ? rect_span<0, RECT_RAW, false, true> : rect_span_variants<0>[color][filter];
    case 1: return pal ? rect_span<1, RECT_RAW, false, true> : rect_span_variants<1>[color][filter];
    default: return rect_span_variants<2>[color][filter];
    }
}

// Texel columns of target columns j0 .. j0 + n - 1, relative to the rectangle's left edge.
// Plain: u + j / scale. Stretched: u0 + trunc(j (u1 - u0) / w).
struct ColumnMap {
    bool stretched;
    int u0, du, w, scale;
    float filter_d;
};

void map_columns(const ColumnMap& m, bool filter, int j0, int n, uint8_t* uc, float* uf) {
    if (filter) {
        for (int i = 0; i < n; i++) {
            const int j = j0 + i;
            float u = m.stretched ? float(m.u0) + float(int64_t(j) * m.du) / float(m.w)
                                  : float(m.u0) + float(j) / float(m.scale);
            uf[i] = u + m.filter_d;
        }
        return;
    }
    if (!m.stretched) {
        int q = j0 / m.scale, rem = j0 % m.scale;
        for (int i = 0; i < n; i++) {
            uc[i] = uint8_t((m.u0 + q) & 0xFF);
            if (++rem == m.scale) {
                rem = 0;
                q++;
            }
        }
        return;
    }
    // trunc(j du / w) stepped exactly: the magnitude advances by |du| / w per column.
    const int64_t a = std::abs(int64_t(m.du));
    const int64_t whole = a / m.w, part = a % m.w;
    int64_t q = (int64_t(j0) * a) / m.w, rem = (int64_t(j0) * a) % m.w;
    const int sign = m.du < 0 ? -1 : 1;
    for (int i = 0; i < n; i++) {
        uc[i] = uint8_t((m.u0 + sign * q) & 0xFF);
        q += whole;
        rem += part;
        if (rem >= m.w) {
            rem -= m.w;
            q++;
        }
    }
}

// Shared body of both textured rectangle workers. Row i samples v_of_row(i).
template <class RowV>
void rect_textured_rows(const RasterSurface& s, int x, int y, int w, int h, const ColumnMap& cols,
                        int clut_x, int clut_y, int texpage, RowV&& v_of_row) {
    int x0, y0, x1, y1;
    if (!rect_clip(s, x, y, w, h, &x0, &y0, &x1, &y1)) return;
    const SoftRasterState& st = soft_state;
    const TexContext tex = tex_context(texpage, clut_x, clut_y);
    const bool filter = st.filter_effective != 0;
    const bool neutral = st.mod_r == 16 && st.mod_g == 16 && st.mod_b == 16;
    const bool raw = st.raw_texture || neutral;
    const int reads = tex_reads_target(tex, s, x0, y0, x1, y1);
    const int chunk = reads ? 1 : SPAN_CHUNK;
    RectRow r;
    r.tex = &tex;
    r.mr = soft_mod.v[st.mod_r];
    r.mg = soft_mod.v[st.mod_g];
    r.mb = soft_mod.v[st.mod_b];
    // A CLUT the pass cannot overwrite is taken once: 16 entries always, 256 for large sprites.
    TexPalette palette;
    const int64_t area = (int64_t(x1) - x0 + 1) * (int64_t(y1) - y0 + 1);
    const bool pal = tex.depth < 2 && !filter && !(reads & TEX_READS_CLUT) &&
                     (tex.depth == 0 || area >= 1024);
    if (pal) tex_palette_build(tex, tex.depth == 0 ? 16 : 256, raw, st.mod_r, st.mod_g, st.mod_b, &palette);
    r.pal = &palette;
    const RectSpanFn stage = rect_span_fn(tex.depth, raw ? RECT_RAW : RECT_MOD, filter, pal);
    const SpanWriter write = span_writer(true);
    const uint16_t set_or = span_set_or();
    uint8_t uc[SPAN_CHUNK];
    float uf[SPAN_CHUNK];
    uint32_t buf[SPAN_CHUNK];
    for (int yy = y0; yy <= y1; yy++) {
        v_of_row(yy - y, &r);
        uint16_t* dst = s.pixels + size_t(yy) * size_t(s.width);
        for (int xx = x0; xx <= x1; xx += chunk) {
            const int n = std::min(chunk, x1 + 1 - xx);
            map_columns(cols, filter, xx - x, n, uc, uf);
            stage(r, uc, uf, n, buf);
            write(dst + xx, buf, n, set_or);
        }
        if (s.marks_dirty) gpu_vram_dirty_mark_line(yy);
    }
}

// Filter clamp bounds of a stretched pair of texel ends.
void stretched_limits(int a0, int a1, uint8_t* out_min, uint8_t* out_max) {
    int lo = std::min(a0, a1), hi = std::max(a0, a1);
    if (a1 > a0 && lo < hi) hi--;
    if (a1 < a0 && lo < hi) lo++;
    tex_uv_limits_range(lo, hi, out_min, out_max);
}

// ---- Lines ----

// Plots one line point: the 1x pixel, then its N x N blocks in the shadow and the wide surface.
struct LinePlotter {
    RasterSurface vram, shadow, wide;
    bool has_shadow, has_wide;
    int n, shift;
    SpanWriter write;
    uint16_t set_or;

    void block(const RasterSurface& s, int bx, int by, uint32_t colour) const {
        uint32_t buf[4] = {colour, colour, colour, colour};
        const int x0 = std::max(bx, s.clip_left), x1 = std::min(bx + n - 1, s.clip_right);
        if (x0 > x1) return;
        for (int yy = std::max(by, s.clip_top); yy <= std::min(by + n - 1, s.clip_bottom); yy++)
            write(s.pixels + size_t(yy) * size_t(s.width) + x0, buf, x1 - x0 + 1, set_or);
    }

    void plot(int x, int y, uint16_t c) const {
        const uint32_t colour = uint32_t(c & 0x7FFF) | SPAN_BLEND;
        if (x >= vram.clip_left && x <= vram.clip_right && y >= vram.clip_top && y <= vram.clip_bottom) {
            write(vram.pixels + y * 1024 + x, &colour, 1, set_or);
            if (vram.marks_dirty) gpu_vram_dirty_mark_line(y);
        }
        if (has_shadow) block(shadow, n * x, n * y, colour);
        if (has_wide) block(wide, n * (x + shift), n * y, colour);
    }
};

LinePlotter line_plotter() {
    const SoftRasterState& st = soft_state;
    LinePlotter p;
    p.vram = soft_vram_surface();
    p.has_shadow = st.shadow != nullptr;
    p.has_wide = st.wide_current != nullptr;
    if (p.has_shadow) p.shadow = soft_shadow_surface();
    if (p.has_wide) p.wide = soft_wide_surface();
    p.n = st.scale;
    p.shift = p.has_wide ? soft_wide_shift() : 0;
    p.write = span_writer(false);
    p.set_or = span_set_or();
    return p;
}

// Bresenham over every octant: point(k, x, y) for the k-th point.
template <class Point>
void line_points(int x0, int y0, int x1, int y1, Point&& point) {
    if (!rect_sane(x0, y0, 1, 1) || !rect_sane(x1, y1, 1, 1)) return;
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    int err = dx - dy, x = x0, y = y0;
    for (int k = 0;; k++) {
        point(k, x, y);
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// colour_at(k) gives the colour of the k-th point.
template <class ColourAt>
void draw_line(int x0, int y0, int x1, int y1, ColourAt&& colour_at) {
    if (!rect_sane(x0, y0, 1, 1) || !rect_sane(x1, y1, 1, 1)) return;
    const LinePlotter p = line_plotter();
    line_points(x0, y0, x1, y1, [&](int k, int x, int y) { p.plot(x, y, colour_at(k)); });
}

// The colour of the k-th point of a Gouraud line: each channel steps from c0 toward c1 over the
// longer axis, each step truncated toward zero.
struct LineGouraud {
    int n, a[3], d[3];
    LineGouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1)
        : n(std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1})) {
        for (int ch = 0; ch < 3; ch++) {
            a[ch] = (c0 >> (5 * ch)) & 0x1F;
            d[ch] = ((c1 >> (5 * ch)) & 0x1F) - a[ch];
        }
    }
    uint16_t operator()(int k) const {
        int r = a[0] + k * d[0] / n, g = a[1] + k * d[1] / n, b = a[2] + k * d[2] / n;
        return uint16_t(r | g << 5 | b << 10);
    }
};

}  // namespace

void raster_rect_flat(const RasterSurface& s, int x, int y, int w, int h, uint16_t color) {
    int x0, y0, x1, y1;
    if (!rect_clip(s, x, y, w, h, &x0, &y0, &x1, &y1)) return;
    const SpanFiller fill = span_filler();
    const uint16_t set_or = span_set_or();
    for (int yy = y0; yy <= y1; yy++) {
        fill(s.pixels + size_t(yy) * size_t(s.width) + x0, x1 - x0 + 1, uint16_t(color & 0x7FFF), set_or);
        if (s.marks_dirty) gpu_vram_dirty_mark_line(yy);
    }
}

void raster_rect_textured(const RasterSurface& s, int x, int y, int w, int h, int u, int v,
                          int clut_x, int clut_y, int texpage) {
    const int scale = std::max(s.scale, 1);
    const ColumnMap cols{false, u, 0, w, scale, filter_offset(s.scale)};
    const float d = cols.filter_d;
    rect_textured_rows(s, x, y, w, h, cols, clut_x, clut_y, texpage, [&](int i, RectRow* r) {
        r->v = uint32_t(v + i / scale) & 0xFF;
        r->vf = float(v) + float(i) / float(scale) + d;
    });
}

void raster_rect_textured_ex(const RasterSurface& s, int x, int y, int w, int h, int u0, int v0,
                             int u1, int v1, int clut_x, int clut_y, int texpage) {
    if (w <= 0 || h <= 0) return;
    const ColumnMap cols{true, u0, u1 - u0, w, std::max(s.scale, 1), filter_offset(s.scale)};
    const float d = cols.filter_d;
    const int dv = v1 - v0;
    rect_textured_rows(s, x, y, w, h, cols, clut_x, clut_y, texpage, [&](int i, RectRow* r) {
        r->v = uint32_t(v0 + int(int64_t(i) * dv / h)) & 0xFF;
        r->vf = float(v0) + float(int64_t(i) * dv) / float(h) + d;
    });
}

void soft_draw_rect_flat(int x, int y, int w, int h, uint16_t color) {
    const SoftRasterState& st = soft_state;
    raster_rect_flat(soft_vram_surface(), x, y, w, h, color);
    const int n = st.scale;
    if (st.shadow) raster_rect_flat(soft_shadow_surface(), n * x, n * y, n * w, n * h, color);
    if (!st.wide_current) return;
    const int inner = st.wide_width - 2 * st.wide_margin;
    const RasterSurface ws = soft_wide_surface();
    if (inner > 0 && x <= st.wide_key && x + w - st.wide_key >= inner) {
        raster_rect_flat(ws, 0, n * y, n * st.wide_width, n * h, color);
        return;
    }
    int x0 = x, x1 = x + w;
    if (soft_wide_stretch_active()) {
        x0 = soft_wide_stretch_x(x0);
        x1 = soft_wide_stretch_x(x1);
    }
    raster_rect_flat(ws, n * (x0 + soft_wide_shift()), n * y, n * (x1 - x0), n * h, color);
}

void soft_draw_rect_textured(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                             int texpage) {
    SoftRasterState& st = soft_state;
    if (st.filter_effective) {
        tex_uv_limits_range(u, u + w - 1, &st.uv_min_u, &st.uv_max_u);
        tex_uv_limits_range(v, v + h - 1, &st.uv_min_v, &st.uv_max_v);
    }
    raster_rect_textured(soft_vram_surface(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    const int n = st.scale;
    if (st.shadow)
        raster_rect_textured(soft_shadow_surface(), n * x, n * y, n * w, n * h, u, v, clut_x, clut_y,
                             texpage);
    if (!st.wide_current) return;
    const RasterSurface ws = soft_wide_surface();
    const int shift = soft_wide_shift();
    if (soft_wide_stretch_active()) {
        const int x0 = soft_wide_stretch_x(x), x1 = soft_wide_stretch_x(x + w);
        raster_rect_textured_ex(ws, n * (x0 + shift), n * y, n * (x1 - x0), n * h, u, v, u + w,
                                v + h, clut_x, clut_y, texpage);
        return;
    }
    raster_rect_textured(ws, n * (x + shift), n * y, n * w, n * h, u, v, clut_x, clut_y, texpage);
}

void soft_draw_rect_textured_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                int clut_x, int clut_y, int texpage) {
    SoftRasterState& st = soft_state;
    if (st.filter_effective) {
        stretched_limits(u0, u1, &st.uv_min_u, &st.uv_max_u);
        stretched_limits(v0, v1, &st.uv_min_v, &st.uv_max_v);
    }
    raster_rect_textured_ex(soft_vram_surface(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    const int n = st.scale;
    if (st.shadow)
        raster_rect_textured_ex(soft_shadow_surface(), n * x, n * y, n * w, n * h, u0, v0, u1, v1,
                                clut_x, clut_y, texpage);
    if (!st.wide_current) return;
    int x0 = x, x1 = x + w;
    if (soft_wide_stretch_active()) {
        x0 = soft_wide_stretch_x(x0);
        x1 = soft_wide_stretch_x(x1);
    }
    raster_rect_textured_ex(soft_wide_surface(), n * (x0 + soft_wide_shift()), n * y, n * (x1 - x0),
                            n * h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void soft_draw_line_flat(int x0, int y0, int x1, int y1, uint16_t color) {
    draw_line(x0, y0, x1, y1, [color](int) { return color; });
}

void soft_draw_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    draw_line(x0, y0, x1, y1, LineGouraud(x0, y0, c0, x1, y1, c1));
}

void soft_runs_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool gouraud, SoftRunFn fn,
                    void* ctx) {
    const RasterSurface s = soft_vram_surface();
    const LineGouraud shade(x0, y0, c0, x1, y1, c1);
    SoftRun run{};
    bool open = false;
    line_points(x0, y0, x1, y1, [&](int k, int x, int y) {
        if (x < s.clip_left || x > s.clip_right || y < s.clip_top || y > s.clip_bottom) return;
        const uint16_t colour = uint16_t((gouraud ? shade(k) : c0) & 0x7FFF);
        if (open && run.y == y && run.x1 == x && run.colour == colour) {
            run.x1++;
            return;
        }
        if (open) fn(ctx, run);
        run = SoftRun{};
        run.y = y;
        run.x0 = x;
        run.x1 = x + 1;
        run.colour = colour;
        open = true;
    });
    if (open) fn(ctx, run);
}
