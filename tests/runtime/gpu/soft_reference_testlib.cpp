// Literal per-pixel model of the software rasterizer rules (see soft_reference.h).
#include "soft_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/gpu/vram_dirty.h"

namespace {

int ch(uint32_t c, int k) { return int((c >> (5 * k)) & 0x1F); }

// A factor of 16 leaves a channel unchanged and larger ones brighten it up to 31: 20 with factor
// 24 gives 480 >> 4 = 30. Bit 15 is lost here, so put has to restore it from the texel.
uint16_t ref_modulate(uint16_t t, int mr, int mg, int mb) {
    int m[3] = {mr, mg, mb};
    uint16_t out = 0;
    for (int k = 0; k < 3; k++) out |= uint16_t(std::min((m[k] * ch(t, k)) >> 4, 31) << (5 * k));
    return out;
}

bool window_on() { return soft_state.tw_mask_x != 0 || soft_state.tw_mask_y != 0; }

// Mixes the texel under the sample with its nearest horizontal, vertical and diagonal neighbours.
// With the window on, ref_tex_fetch wraps each neighbour; otherwise uv_min and uv_max bound them,
// which needs min <= max on both axes.
uint16_t ref_bilinear(const uint16_t* vram, float u, float v, int page, int cx, int cy) {
    const SoftRasterState& s = soft_state;
    int iu = int(std::floor(u)) & 0xFF, iv = int(std::floor(v)) & 0xFF;
    int fu = int((u - std::floor(u)) * 256.0f), fv = int((v - std::floor(v)) * 256.0f);
    bool clamp = !window_on();
    if (clamp) {
        iu = std::clamp(iu, int(s.uv_min_u), int(s.uv_max_u));
        iv = std::clamp(iv, int(s.uv_min_v), int(s.uv_max_v));
    }
    uint16_t t = ref_tex_fetch(vram, iu, iv, page, cx, cy);
    // A hole under the sample stays a hole, so filtering never grows the opaque shape.
    if (t == 0) return 0;
    int nu = fu < 128 ? (iu - 1) & 0xFF : (iu + 1) & 0xFF;
    int nv = fv < 128 ? (iv - 1) & 0xFF : (iv + 1) & 0xFF;
    if (clamp) {
        nu = std::clamp(nu, int(s.uv_min_u), int(s.uv_max_u));
        nv = std::clamp(nv, int(s.uv_min_v), int(s.uv_max_v));
    }
    uint16_t hh = ref_tex_fetch(vram, nu, iv, page, cx, cy);
    uint16_t vv = ref_tex_fetch(vram, iu, nv, page, cx, cy);
    uint16_t dd = ref_tex_fetch(vram, nu, nv, page, cx, cy);
    // gx and gy are distances from the texel's centre. At fu = 192, fv = 128 they are 64 and 0, so
    // the weights are 49152, 16384, 0, 0: three quarters texel, one quarter right neighbour.
    int gx = std::min(std::abs(fu - 128), 128), gy = std::min(std::abs(fv - 128), 128);
    int ax = 256 - gx, ay = 256 - gy;
    uint16_t texels[4] = {t, hh, vv, dd};
    int wts[4] = {ax * ay, ay * gx, ax * gy, gx * gy};
    int total = 0, masked = 0, sum[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
        // Transparent neighbours leave both sum and total, so they don't darken edges. The centre
        // weight is at least 128 * 128, so the total is never zero.
        if (k > 0 && texels[k] == 0) wts[k] = 0;
        total += wts[k];
        if (texels[k] & 0x8000) masked += wts[k];
        for (int c = 0; c < 3; c++) sum[c] += wts[k] * ch(texels[k], c);
    }
    uint16_t out = 0;
    for (int c = 0; c < 3; c++) out |= uint16_t((sum[c] / total) << (5 * c));
    if (2 * masked >= total) out |= 0x8000;
    return out;
}

bool inside(const RasterSurface& s, int x, int y) {
    return x >= 0 && x < s.width && y >= 0 && y < s.height && x >= s.clip_left &&
           x <= s.clip_right && y >= s.clip_top && y <= s.clip_bottom;
}

// The pixel rules for one pixel. textured: blend only when the texel's bit 15 is set.
void put(const RasterSurface& s, int x, int y, uint16_t colour, bool textured, bool texel_bit15) {
    const SoftRasterState& st = soft_state;
    uint16_t* p = s.pixels + size_t(y) * s.width + x;
    // The mask test reads the old pixel before anything else: a protected pixel is neither blended
    // nor written, and doesn't mark its line dirty.
    if (st.mask_check && (*p & 0x8000)) return;
    uint16_t c = colour & 0x7FFF;
    if (st.blend_on && (!textured || texel_bit15)) c = ref_blend(*p, c, st.blend_mode);
    // A textured pixel keeps its texel's bit 15; the mask-set bit forces it on for every pixel.
    *p = uint16_t(c | (textured && texel_bit15 ? 0x8000 : 0) | (st.mask_set ? 0x8000 : 0));
    if (s.marks_dirty) gpu_vram_dirty_mark_line(y);
}

// Colour of a textured pixel: texel through modulation, or nothing when transparent.
bool shade_texel(uint16_t texel, bool raw, const int* m, uint16_t* out) {
    // Only the whole word 0 is transparent; 0x8000 is black with bit 15 set and is drawn.
    if (texel == 0) return false;
    *out = raw ? uint16_t(texel & 0x7FFF) : ref_modulate(texel, m[0], m[1], m[2]);
    return true;
}

// Slope in 32.32 fixed point, rounded away from zero by the bias; dy must be positive. dx = 1, dy
// = 3 gives 1431655766, just above the exact third.
int64_t step_of(int64_t dx, int64_t dy) {
    int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    return (dx * (int64_t(1) << 32) + bias) / dy;
}

// Adding just under one makes the shift a ceiling that ignores fractions below 0x800, which
// absorbs the excess step_of's rounding builds up row by row. With dx = 1, dy = 3, row 3 reaches
// 2^32 + 2 and still yields 1, not 2.
int edge_at(int xa, int ya, int xb, int yb, int y) {
    int64_t st = step_of(xb - xa, yb - ya);
    return xa + int((st * (y - ya) + int64_t(0xFFFFF800)) >> 32);
}

}  // namespace

uint16_t ref_tex_fetch(const uint16_t* vram, int u, int v, int page, int cx, int cy) {
    const SoftRasterState& s = soft_state;
    if (window_on()) {
        // The window works in units of 8 texels, replacing the masked bits of u with the offset's.
        // With mask 3 and offset 1, u = 30 becomes 6 | 8 = 14.
        u = (u & ~(s.tw_mask_x * 8)) | ((s.tw_offset_x & s.tw_mask_x) * 8);
        v = (v & ~(s.tw_mask_y * 8)) | ((s.tw_offset_y & s.tw_mask_y) * 8);
    }
    int px = (page & 0xF) * 64;
    int row = ((page & 0x10) * 16 + v) & 0x1FF;
    const uint16_t* line = vram + row * 1024;
    const uint16_t* clut = vram + (cy & 0x1FF) * 1024;
    // Tested before the depth field, so depths 2 and 3 both read 15-bit texels. Columns wrap at
    // 1024 within the same line.
    if (page & 0x100) return line[(px + u) & 0x3FF];
    if (((page >> 7) & 3) == 1) {
        int index = (line[(px + u / 2) & 0x3FF] >> (8 * (u & 1))) & 0xFF;
        return clut[(cx + index) & 0x3FF];
    }
    int index = (line[(px + u / 4) & 0x3FF] >> (4 * (u & 3))) & 0xF;
    return clut[(cx + index) & 0x3FF];
}

// b is the pixel already there, f the new one. For channels 20 and 16, modes 0 to 3 give 18, 31, 4
// and 24. Bit 15 of the result is clear, so put decides it afterwards.
uint16_t ref_blend(uint16_t b, uint16_t f, int mode) {
    uint16_t out = 0;
    for (int k = 0; k < 3; k++) {
        int bb = ch(b, k), ff = ch(f, k), r;
        switch (mode & 3) {
        case 0: r = (bb + ff) >> 1; break;
        case 1: r = std::min(bb + ff, 31); break;
        case 2: r = std::max(bb - ff, 0); break;
        default: r = std::min(bb + (ff >> 2), 31); break;
        }
        out |= uint16_t(r << (5 * k));
    }
    return out;
}

void ref_triangle(const RasterSurface& s, const uint16_t* vram, const RefTriangle& t) {
    const SoftRasterState& st = soft_state;
    const bool textured = t.kind == REF_TEXTURED || t.kind == REF_TEXTURED_GOURAUD;
    int o[3] = {0, 1, 2};
    // Stable, so vertices of equal y keep the caller's order, which decides which edge is the long
    // one, T to B.
    std::stable_sort(o, o + 3, [&](int a, int b) { return t.y[a] < t.y[b]; });
    const int T = o[0], M = o[1], B = o[2];
    if (t.y[T] == t.y[B]) return;
    const bool persp = textured && st.precise_depth_valid;
    // Attributes: u, v, r, g, b (floats), uw, vw, w.
    float a[3][8];
    int ci[3][3];
    for (int i = 0; i < 3; i++) {
        a[i][0] = float(t.u[i]);
        a[i][1] = float(t.v[i]);
        for (int k = 0; k < 3; k++) {
            ci[i][k] = t.kind == REF_TEXTURED_GOURAUD ? int((t.c[i] >> (8 * k)) & 0xFF) >> 3
                                                      : ch(t.c[i], k);
            a[i][2 + k] = float(ci[i][k]);
        }
        // Under perspective u * w, v * w and w are the values that vary linearly on screen, so
        // they are interpolated separately and divided at each pixel.
        a[i][5] = float(t.u[i]) * st.precise_w[i];
        a[i][6] = float(t.v[i]) * st.precise_w[i];
        a[i][7] = st.precise_w[i];
    }
    for (int y = t.y[T]; y < t.y[B]; y++) {
        if (y < s.clip_top || y > s.clip_bottom) continue;
        int xl = edge_at(t.x[T], t.y[T], t.x[B], t.y[B], y);
        float tl = float(y - t.y[T]) / float(t.y[B] - t.y[T]);
        int s0, s1;
        // Row M belongs to the lower edge. A flat top skips the upper edge and a flat bottom never
        // reaches the lower one, so edge_at never gets a zero height.
        if (y < t.y[M]) { s0 = T; s1 = M; } else { s0 = M; s1 = B; }
        int xs = edge_at(t.x[s0], t.y[s0], t.x[s1], t.y[s1], y);
        float hs = t.y[s1] == t.y[s0] ? 1.0f : float(t.y[s1] - t.y[s0]);
        float ts = float(y - t.y[s0]) / hs;
        int x_left = std::min(xl, xs), x_right = std::max(xl, xs);
        bool long_left = xl < xs;
        // Edge values.
        int lc[3], sc[3];
        float lf[8], sf[8];
        // Gouraud colours are truncated here and again along the row, unlike the floats below.
        // Halfway from 31 to 0 is 31 + int(-15.5) = 16, but from 0 to 31 it is 15.
        for (int k = 0; k < 3; k++) {
            lc[k] = ci[T][k] + int(tl * float(ci[B][k] - ci[T][k]));
            sc[k] = ci[s0][k] + int(ts * float(ci[s1][k] - ci[s0][k]));
        }
        for (int k = 0; k < 8; k++) {
            lf[k] = a[T][k] + tl * (a[B][k] - a[T][k]);
            sf[k] = a[s0][k] + ts * (a[s1][k] - a[s0][k]);
        }
        const int* Lc = long_left ? lc : sc;
        const int* Rc = long_left ? sc : lc;
        const float* Lf = long_left ? lf : sf;
        const float* Rf = long_left ? sf : lf;
        // Both ends come from edge_at's ceiling and the right one is excluded, so triangles
        // sharing an edge neither overlap nor leave a gap there.
        for (int x = x_left; x < x_right; x++) {
            if (!inside(s, x, y)) continue;
            if (t.kind == REF_FLAT) {
                put(s, x, y, uint16_t(t.c[0]), false, false);
                continue;
            }
            // Measured from the unclipped left end, so clipping never shifts colours or texels.
            float sx = float(x - x_left) / float(x_right - x_left);
            if (t.kind == REF_GOURAUD) {
                uint16_t c = 0;
                for (int k = 0; k < 3; k++)
                    c |= uint16_t(std::clamp(Lc[k] + int(sx * float(Rc[k] - Lc[k])), 0, 31) << (5 * k));
                put(s, x, y, c, false, false);
                continue;
            }
            float u = Lf[0] + sx * (Rf[0] - Lf[0]);
            float v = Lf[1] + sx * (Rf[1] - Lf[1]);
            if (persp) {
                float w = Lf[7] + sx * (Rf[7] - Lf[7]);
                // When w is too small to divide by, the affine u and v stand.
                if (w > 1e-12f) {
                    u = (Lf[5] + sx * (Rf[5] - Lf[5])) / w;
                    v = (Lf[6] + sx * (Rf[6] - Lf[6])) / w;
                }
            }
            uint16_t texel;
            if (st.filter_effective) {
                // Moves the sample to the pixel's centre less 1/64 texel: 0.484375 at scale 1,
                // 0.234375 at scale 2.
                float d = s.scale > 0 ? 0.5f / float(s.scale) - 0.015625f : 0.484375f;
                texel = ref_bilinear(vram, u + d, v + d, t.texpage, t.clut_x, t.clut_y);
            } else {
                texel = ref_tex_fetch(vram, int(u) & 0xFF, int(v) & 0xFF, t.texpage, t.clut_x, t.clut_y);
            }
            int m[3];
            bool raw;
            if (t.kind == REF_TEXTURED) {
                m[0] = st.mod_r;
                m[1] = st.mod_g;
                m[2] = st.mod_b;
                raw = st.raw_texture != 0;
            } else {
                for (int k = 0; k < 3; k++)
                    m[k] = std::clamp(int(Lf[2 + k] + sx * (Rf[2 + k] - Lf[2 + k])), 0, 31);
                raw = t.raw != 0;
            }
            uint16_t c;
            if (shade_texel(texel, raw, m, &c)) put(s, x, y, c, true, (texel & 0x8000) != 0);
        }
    }
}

namespace {

// i (row) and j (column) count from the unclipped corner, so clipping doesn't move the texture.
// texel_at runs only when w and h are positive, so it may divide by them.
template <class TexelAt>
void ref_rect(const RasterSurface& s, const uint16_t* vram, int x, int y, int w, int h, int texpage,
              int cx, int cy, TexelAt&& texel_at) {
    const SoftRasterState& st = soft_state;
    if (w <= 0 || h <= 0) return;
    const int m[3] = {st.mod_r, st.mod_g, st.mod_b};
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            if (!inside(s, x + j, y + i)) continue;
            uint16_t texel = texel_at(i, j, vram, texpage, cx, cy);
            uint16_t c;
            if (shade_texel(texel, st.raw_texture != 0, m, &c))
                put(s, x + j, y + i, c, true, (texel & 0x8000) != 0);
        }
}

}  // namespace

void ref_rect_textured(const RasterSurface& s, const uint16_t* vram, int x, int y, int w, int h,
                       int u, int v, int cx, int cy, int texpage) {
    const int S = s.scale;
    const float d = S > 0 ? 0.5f / float(S) - 0.015625f : 0.484375f;
    ref_rect(s, vram, x, y, w, h, texpage, cx, cy,
             [&](int i, int j, const uint16_t* tv, int page, int clx, int cly) -> uint16_t {
                 if (soft_state.filter_effective)
                     return ref_bilinear(tv, float(u) + float(j) / float(S) + d,
                                         float(v) + float(i) / float(S) + d, page, clx, cly);
                 // Each texel covers S pixels each way: at S = 2, column 5 reads u + 2.
                 return ref_tex_fetch(tv, (u + j / S) & 0xFF, (v + i / S) & 0xFF, page, clx, cly);
             });
}

void ref_rect_textured_ex(const RasterSurface& s, const uint16_t* vram, int x, int y, int w, int h,
                          int u0, int v0, int u1, int v1, int cx, int cy, int texpage) {
    const int S = s.scale;
    const float d = S > 0 ? 0.5f / float(S) - 0.015625f : 0.484375f;
    ref_rect(s, vram, x, y, w, h, texpage, cx, cy,
             [&](int i, int j, const uint16_t* tv, int page, int clx, int cly) -> uint16_t {
                 if (soft_state.filter_effective)
                     return ref_bilinear(tv, float(u0) + float(j * (u1 - u0)) / float(w) + d,
                                         float(v0) + float(i * (v1 - v0)) / float(h) + d, page, clx, cly);
                 // Spreads u0 up to but excluding u1 over w pixels, truncating toward zero. For w
                 // = 16, column 5 reads 2 when going from 0 to 8, and 8 - 2 = 6 when mirrored from
                 // 8 to 0.
                 return ref_tex_fetch(tv, (u0 + j * (u1 - u0) / w) & 0xFF,
                                      (v0 + i * (v1 - v0) / h) & 0xFF, page, clx, cly);
             });
}

// The printed coordinates assume lines of 1024. Where a caller appends the shadow to VRAM, an
// index of 524288 or more lies in the shadow, and only the index is meaningful.
std::string first_difference(const uint16_t* model, const uint16_t* fast, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (model[i] != fast[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "index %zu (%zu,%zu) model %04X fast %04X", i, i % 1024,
                          i / 1024, model[i], fast[i]);
            return text;
        }
    return "";
}
