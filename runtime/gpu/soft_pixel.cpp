// Software rasterizer pixel rules: blend formulas, modulation table, texel lookup, the bilinear
// filter with its clamp bounds, and the span writers chosen once per primitive.
#include "runtime/gpu/soft_pixel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <emmintrin.h>

#include "runtime/gpu/soft_span_simd.h"

namespace {

template <int BLEND, bool CHECK>
void fill_span(uint16_t* dst, int n, uint16_t colour, uint16_t set_or) {
    if constexpr (BLEND == 4 && !CHECK) {
        std::fill_n(dst, n, uint16_t(colour | set_or));
    } else {
        for (int i = 0; i < n; i++) {
            uint32_t d = dst[i];
            if constexpr (CHECK) {
                // Bit 15 of the target protects it; the pixel is left exactly as it was, without
                // set_or.
                if (d & 0x8000) continue;
            }
            uint32_t c = colour;
            if constexpr (BLEND < 4) c = blend_pixel<BLEND>(d, c);
            dst[i] = uint16_t(c | set_or);
        }
    }
}

template <bool CHECK, bool TEX>
constexpr SpanWriter writers_for_check[5] = {
    write_span<0, CHECK, TEX>, write_span<1, CHECK, TEX>, write_span<2, CHECK, TEX>,
    write_span<3, CHECK, TEX>, write_span<4, CHECK, TEX>,
};

template <bool CHECK>
constexpr SpanFiller fillers_for_check[5] = {
    fill_span<0, CHECK>, fill_span<1, CHECK>, fill_span<2, CHECK>, fill_span<3, CHECK>,
    fill_span<4, CHECK>,
};

// Index into the writer and filler tables: 0 to 3 are the blend modes, 4 stands for blending off.
int blend_index() { return soft_state.blend_on ? (soft_state.blend_mode & 3) : 4; }

}  // namespace

uint16_t soft_semi_transparency_blend(uint16_t b, uint16_t f, int mode) {
    switch (mode & 3) {
    case 0: return blend_pixel<0>(b, f);
    case 1: return blend_pixel<1>(b, f);
    case 2: return blend_pixel<2>(b, f);
    default: return blend_pixel<3>(b, f);
    }
}

TexContext tex_context(int texpage, int clut_x, int clut_y) {
    TexContext t;
    t.vram = soft_state.vram;
    t.clut = soft_state.vram + (uint32_t(clut_y) & 0x1FF) * 1024;
    t.clut_x = uint32_t(clut_x);
    t.page_x = (uint32_t(texpage) & 0xF) * 64;
    t.page_y = (uint32_t(texpage) & 0x10) * 16;
    t.depth = (texpage & 0x100) ? 2 : ((texpage >> 7) & 3) == 1 ? 1 : 0;
    uint32_t mx = soft_state.tw_mask_x, my = soft_state.tw_mask_y;
    // Masked bits of a coordinate are replaced by the offset's, in steps of 8 texels. Mask 1 with
    // offset 1 gives u_and 0xF7 and u_or 8, so u 3 and u 11 both read texel 11; mask 0 changes
    // nothing.
    t.u_and = ~(mx * 8) & 0xFF;
    t.u_or = (soft_state.tw_offset_x & mx) * 8;
    t.v_and = ~(my * 8) & 0xFF;
    t.v_or = (soft_state.tw_offset_y & my) * 8;
    t.window_on = (mx | my) != 0;
    return t;
}

uint16_t tex_fetch(int u, int v, int texpage, int clut_x, int clut_y) {
    TexContext t = tex_context(texpage, clut_x, clut_y);
    uint32_t uu = uint32_t(u) & 0xFF, vv = uint32_t(v) & 0xFF;
    switch (t.depth) {
    case 0: return tex_fetch_t<0>(t, uu, vv);
    case 1: return tex_fetch_t<1>(t, uu, vv);
    default: return tex_fetch_t<2>(t, uu, vv);
    }
}

template <int DEPTH>
uint16_t tex_sample_bilinear_t(const TexContext& t, float u, float v) {
    float fl_u = std::floor(u), fl_v = std::floor(v);
    int iu = int(fl_u) & 0xFF, iv = int(fl_v) & 0xFF;
    int fu = int((u - fl_u) * 256.0f), fv = int((v - fl_v) * 256.0f);
    // The window remaps coordinates later, inside the fetch, so bounds kept in unmapped
    // coordinates are applied only without one.
    const bool clamp = !t.window_on;
    const SoftRasterState& s = soft_state;
    auto cu = [&](int c) { return clamp ? std::clamp(c, int(s.uv_min_u), int(s.uv_max_u)) : c; };
    auto cv = [&](int c) { return clamp ? std::clamp(c, int(s.uv_min_v), int(s.uv_max_v)) : c; };
    iu = cu(iu);
    iv = cv(iv);
    uint32_t tc = tex_fetch_t<DEPTH>(t, uint32_t(iu), uint32_t(iv));
    // A transparent centre texel ends it here, so filtering does not spread colour from its
    // neighbours into it.
    if (tc == 0) return 0;
    // The neighbour lies on the side of the texel centre, at fraction 128, that the sample falls
    // on: 192 takes u + 1, 64 takes u - 1. Clamping may fold it back onto the centre texel.
    int nu = cu(fu < 128 ? (iu - 1) & 0xFF : (iu + 1) & 0xFF);
    int nv = cv(fv < 128 ? (iv - 1) & 0xFF : (iv + 1) & 0xFF);
    uint32_t th = tex_fetch_t<DEPTH>(t, uint32_t(nu), uint32_t(iv));
    uint32_t tv = tex_fetch_t<DEPTH>(t, uint32_t(iu), uint32_t(nv));
    uint32_t td = tex_fetch_t<DEPTH>(t, uint32_t(nu), uint32_t(nv));
    // Each axis gives the neighbour at most half: fraction 192 yields gx 64 and ax 192, a quarter
    // for the neighbour; fraction 0 yields 128 and 128.
    int gx = std::min(std::abs(fu - 128), 128), gy = std::min(std::abs(fv - 128), 128);
    int ax = 256 - gx, ay = 256 - gy;
    const uint32_t texel[4] = {tc, th, tv, td};
    // Transparent neighbours weigh nothing, and dividing by the total spreads their share over the
    // rest, so edges do not darken. ax and ay are at least 128, which keeps the total above zero.
    int weight[4] = {ax * ay, th ? ay * gx : 0, tv ? ax * gy : 0, td ? gx * gy : 0};
    int total = 0, masked = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; k++) {
        total += weight[k];
        if (texel[k] & 0x8000) masked += weight[k];
        r += weight[k] * int(texel[k] & 0x1F);
        g += weight[k] * int((texel[k] >> 5) & 0x1F);
        b += weight[k] * int((texel[k] >> 10) & 0x1F);
    }
    uint32_t out = uint32_t(r / total) | uint32_t(g / total) << 5 | uint32_t(b / total) << 10;
    if (2 * masked >= total) out |= 0x8000;
    return uint16_t(out);
}

template uint16_t tex_sample_bilinear_t<0>(const TexContext&, float, float);
template uint16_t tex_sample_bilinear_t<1>(const TexContext&, float, float);
template uint16_t tex_sample_bilinear_t<2>(const TexContext&, float, float);

uint16_t tex_sample_bilinear(float u, float v, int texpage, int clut_x, int clut_y) {
    TexContext t = tex_context(texpage, clut_x, clut_y);
    switch (t.depth) {
    case 0: return tex_sample_bilinear_t<0>(t, u, v);
    case 1: return tex_sample_bilinear_t<1>(t, u, v);
    default: return tex_sample_bilinear_t<2>(t, u, v);
    }
}

namespace {

// Columns a0 .. a0 + len - 1 (wrapping at 1024) meet x0 .. x1.
bool columns_meet(int a0, int len, int x0, int x1) {
    // A range that runs past column 1023 is tested a second time 1024 to the left: 256 columns
    // from 960 also count as -64 to 191, which catches the wrapped part.
    int a1 = a0 + len - 1;
    return (a0 <= x1 && a1 >= x0) || (a0 - 1024 <= x1 && a1 - 1024 >= x0);
}

}  // namespace

int tex_reads_target(const TexContext& t, const RasterSurface& s, int x0, int y0, int x1, int y1) {
    if (s.pixels != t.vram) return 0;
    x0 = std::max(x0, s.clip_left);
    x1 = std::min(x1, s.clip_right);
    y0 = std::max(y0, s.clip_top);
    y1 = std::min(y1, s.clip_bottom);
    if (x0 > x1 || y0 > y1) return 0;
    int reads = 0;
    const int page_cols = t.depth == 2 ? 256 : (t.depth == 1 ? 128 : 64);
    const int page_y = int(t.page_y);
    // The whole 256-line page counts as read whatever the texture window or the primitive's
    // coordinates, so the answer errs towards yes and the slower pixel-by-pixel drawing.
    if (page_y <= y1 && page_y + 255 >= y0 && columns_meet(int(t.page_x), page_cols, x0, x1))
        reads |= TEX_READS_PAGE;
    if (t.depth == 2) return reads;
    const int clut_y = int((t.clut - t.vram) / 1024);
    if (clut_y >= y0 && clut_y <= y1 &&
        columns_meet(int(t.clut_x & 0x3FF), t.depth == 1 ? 256 : 16, x0, x1))
        reads |= TEX_READS_CLUT;
    return reads;
}

// The palette is a snapshot, so it suits only primitives for which tex_reads_target did not report
// TEX_READS_CLUT. Count is at most 256, and mr, mg and mb must be 0 to 31, as they index the
// modulation table.
void tex_palette_build(const TexContext& t, int count, bool raw, int mr, int mg, int mb, TexPalette* out) {
    // Eight entries a step while the CLUT does not pass the end of its VRAM line: the texels,
    // each channel m x c >> 4 cut to 31 (the modulation table's rule), bit 15 kept, and each
    // word's bit 16 (SPAN_SKIP) from texel 0, whose colour is 0.
    int i = 0;
    // The vector loads run straight on in memory and cannot wrap: clut_x 1010 with 16 entries
    // would pass column 1023 into the next line, so that case goes to the scalar loop.
    if (t.clut_x + uint32_t(count) <= 1024) {
        const __m128i ch = _mm_set1_epi16(0x1F), top = _mm_set1_epi16(int16_t(0x8000)), one = _mm_set1_epi16(1);
        const __m128i vr = _mm_set1_epi16(int16_t(mr)), vg = _mm_set1_epi16(int16_t(mg)), vb = _mm_set1_epi16(int16_t(mb));
        for (; i + 8 <= count; i += 8) {
            const __m128i tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.clut + t.clut_x + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out->texel + i), tx);
            __m128i c;
            if (raw) {
                c = _mm_andnot_si128(top, tx);
            } else {
                const __m128i r = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(tx, ch), vr), 4), ch);
                const __m128i g = _mm_min_epi16(
                    _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(tx, 5), ch), vg), 4), ch);
                const __m128i b = _mm_min_epi16(
                    _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(tx, 10), ch), vb), 4), ch);
                c = _mm_or_si128(_mm_or_si128(r, _mm_slli_epi16(g, 5)), _mm_slli_epi16(b, 10));
            }
            c = _mm_or_si128(c, _mm_and_si128(tx, top));
            const __m128i skip = _mm_and_si128(_mm_cmpeq_epi16(tx, _mm_setzero_si128()), one);
            // Interleaving puts each colour in the low half of a 32-bit word and its skip flag in
            // the high half, where 1 is bit 16.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out->word + i), _mm_unpacklo_epi16(c, skip));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out->word + i + 4), _mm_unpackhi_epi16(c, skip));
        }
    }
    const uint8_t *tr = soft_mod.v[mr], *tg = soft_mod.v[mg], *tb = soft_mod.v[mb];
    for (; i < count; i++) {
        const uint16_t texel = t.clut[(t.clut_x + uint32_t(i)) & 0x3FF];
        out->texel[i] = texel;
        const uint32_t colour = raw ? (texel & 0x7FFFu) : modulate(texel, tr, tg, tb);
        out->word[i] = texel == 0 ? SPAN_SKIP : colour | (texel & 0x8000u);
    }
}

namespace {

// Gradient sign of one texture coordinate across the triangle: which end of its range the
// triangle never samples at texel centres.
int64_t uv_gradient(const int* x, const int* y, const int* c, int64_t area) {
    // Only the sign matters to the caller, so the division by area is left out and a negative area
    // just flips it. A coordinate that changes along both x and y returns 0, which leaves its
    // range untrimmed.
    if (area == 0) return 0;
    int64_t gx = int64_t(c[0]) * (y[1] - y[2]) + int64_t(c[1]) * (y[2] - y[0]) +
                 int64_t(c[2]) * (y[0] - y[1]);
    int64_t gy = int64_t(c[0]) * (x[2] - x[1]) + int64_t(c[1]) * (x[0] - x[2]) +
                 int64_t(c[2]) * (x[1] - x[0]);
    int64_t g = gx == 0 ? gy : (gy == 0 ? gx : 0);
    return area < 0 ? -g : g;
}

void store_limits(int lo, int hi, uint8_t* out_min, uint8_t* out_max) {
    // Ends in different 256-texel blocks do not fit one byte range, so the bounds open fully: 250
    // and 260 give 0 to 255, while 260 and 270 give 4 to 14.
    if ((lo ^ hi) > 255) {
        lo = 0;
        hi = 255;
    }
    // Ends that share their high bits wrap like the texel coordinates themselves.
    *out_min = uint8_t(lo & 0xFF);
    *out_max = uint8_t(hi & 0xFF);
}

}  // namespace

void tex_uv_limits_triangle(const int* x, const int* y, const int* u, const int* v) {
    int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
    // With u running 0 to 16 along x, the far end is an edge no texel centre reaches, so the range
    // becomes 0 to 15; mirrored, it becomes 1 to 16. With precise depths valid the full range
    // stays.
    if (!soft_state.precise_depth_valid) {
        int64_t area = int64_t(y[2] - y[0]) * (x[1] - x[0]) + int64_t(x[0] - x[2]) * (y[1] - y[0]);
        int64_t gu = uv_gradient(x, y, u, area), gv = uv_gradient(x, y, v, area);
        if (gu > 0 && umin < umax) umax--;
        if (gu < 0 && umin < umax) umin++;
        if (gv > 0 && vmin < vmax) vmax--;
        if (gv < 0 && vmin < vmax) vmin++;
    }
    store_limits(umin, umax, &soft_state.uv_min_u, &soft_state.uv_max_u);
    store_limits(vmin, vmax, &soft_state.uv_min_v, &soft_state.uv_max_v);
}

void tex_uv_limits_range(int lo, int hi, uint8_t* out_min, uint8_t* out_max) {
    store_limits(lo, hi, out_min, out_max);
}

// Reads the blend and mask settings at the time of the call, so the primitive's state must be set
// before the writer is picked.
SpanWriter span_writer(bool textured) {
    int b = blend_index();
    // A null answer means no vector loop for this combination, and the template tables take over.
    if (const SpanWriter w = span_writer_simd(soft_span_isa(), b, soft_state.mask_check != 0, textured)) return w;
    if (soft_state.mask_check)
        return textured ? writers_for_check<true, true>[b] : writers_for_check<true, false>[b];
    return textured ? writers_for_check<false, true>[b] : writers_for_check<false, false>[b];
}

// Serves spans of one constant colour, which need no SpanPixel buffer; the choice follows the same
// state as span_writer.
SpanFiller span_filler() {
    int b = blend_index();
    return soft_state.mask_check ? fillers_for_check<true>[b] : fillers_for_check<false>[b];
}
