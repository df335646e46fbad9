// GLSL 3.30 sources of the renderer's nine programs. The drawing programs map native VRAM pixel
// positions to the internal surface, read texels as exact 16-bit integers from the VRAM copy and
// apply the console's texture, mask, modulation, dither and blending rules.
#include "render/gl/gl_shaders.h"

#include <string>

namespace {

// Position transform, PGXP depth and dithering shared by the two drawing programs.
const char* const kDrawVertexCommon = R"(
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform float u_zbias;
float widescreen_x(float x) {
    if (u_xscale >= 0.0) return (x - u_xcenter) * u_xscale + u_xcenter;
    float s = -u_xscale;
    float h = u_xhalf / s;
    float l = u_xcenter - h;
    float r = u_xcenter + h;
    if (x < l) return l + (x - l) * s;
    if (x > r) return r + (x - r) * s;
    return x;
}
vec2 to_ndc(vec2 p) {
    return vec2((widescreen_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);
}
float pgxp_depth(float sz) {
    if (sz <= 0.5) return 0.0;
    float bias = u_zbias > 0.0 ? 48.0 : 0.0;
    return 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - bias, 1.0) + 256.0);
}
)";

// Adds a 4 x 4 offset to the 8-bit colour, then drops it to five bits. The cell follows the target
// pixel when u_dither is 2 and the native pixel otherwise, so the pattern grows with the scale in
// the second case. For a channel of 102, cell (0, 0) gives floor(98 / 8) = 12 and cell (2, 1)
// gives floor(105 / 8) = 13. The clamp is needed at both ends: white plus 3 would give 32. Level
// 13 leaves as 104/255 with u_accurate and as 13/31 without. A colour that is not eligible returns
// unquantised.
const char* const kDitherCommon = R"(
uniform int u_dither;
uniform int u_accurate;
const float dither_table[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0,
                                         -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);
vec3 psx_dither(vec3 c, bool eligible, vec2 native_pos) {
    if (u_dither == 0 || !eligible) return c;
    ivec2 p = (u_dither == 2 ? ivec2(floor(gl_FragCoord.xy)) : ivec2(floor(native_pos))) & 3;
    vec3 k = clamp(floor((c * 255.0 + dither_table[p.y * 4 + p.x]) / 8.0), 0.0, 31.0);
    return u_accurate != 0 ? k * (8.0 / 255.0) : k / 31.0;
}
)";

// The vertex index alone gives the position, so no vertex attributes are needed, but the draw must
// have exactly three vertices. Indices 0, 1 and 2 become p = (0, 0), (2, 0) and (0, 2), that is
// clip positions (-1, -1), (3, -1) and (-1, 3). The parts beyond 1 are clipped away, and what
// remains covers the whole viewport without an inner edge. The fragment stages paired with it take
// their position from gl_FragCoord, so nothing is passed on.
const char* const kFullscreenVs = R"(#version 330
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The same oversized triangle, with a texture coordinate. p runs from 0 to 1 across the visible
// part, so v_uv spans exactly u_uv_rect there, although mix extrapolates at the two outer corners.
// The vertical order is reversed: p.y = 0, the bottom of the target, takes u_uv_rect.w and the top
// takes u_uv_rect.y. With the rectangle (0, 0, 1, 1) the bottom left corner samples (0, 1). This
// puts the first row of the source at the top of the target.
const char* const kPresentVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.w, u_uv_rect.y, p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Scanlines darken by the distance from the middle of a line: the sine is 1 there and 0 at both
// edges. The gate fades the effect in between a u_scanline_scale of 1 and 2, since a line needs
// more than one output row to show a profile. With strength 0.4 and scale 1.5 the gate is 0.5, so
// an edge is multiplied by 0.8 and the middle by 1. psx_gamma skips values of 0 or less, which
// would break the division, and clips negative input because pow is undefined for it; bicubic can
// overshoot below zero.
const char* const kScanlineGamma = R"(
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform float u_gamma;
vec3 psx_scanline(vec3 c, float v) {
    if (u_scanline == 0) return c;
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate <= 0.0) return c;
    float beam = sin(3.14159265 * fract(v * u_scanline_lines));
    return c * (1.0 - u_scanline_strength * gate * (1.0 - beam));
}
vec3 psx_gamma(vec3 c) {
    if (u_gamma > 0.0 && u_gamma != 1.0) return pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
    return c;
}
)";

// u_sharp picks the resampler, and the folded taps rely on linear filtering of u_tex.
// sharp_bilinear keeps a flat band around each texel centre: at scale 4 it reaches 0.375 texel to
// either side and the blend happens in the remaining 0.125. bicubic is Catmull-Rom in nine reads,
// the two middle weights sharing one read placed at w2 / w12. area_resolve averages over the
// output pixel's footprint: 3 texels give two taps at -0.75 and +0.75. chroma_smooth keeps the
// luma of c and averages only colour difference, with weights that add up to 16. Gamma comes last,
// after the scanlines.
const std::string kPresentFs = std::string("#version 330\n") + kScanlineGamma + R"(
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform int u_chroma;
in vec2 v_uv;
out vec4 frag;
vec2 clamp_rect(vec2 uv) {
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw);
    vec2 hi = max(u_uv_rect.xy, u_uv_rect.zw);
    return clamp(uv, lo, hi);
}
vec3 sharp_bilinear(vec2 uv) {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 t = uv * u_tex_size;
    vec2 tf = floor(t);
    vec2 cd = t - tf - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    vec2 sp = tf + (cd - clamp(cd, -band, band)) * scale + 0.5;
    return texture(u_tex, clamp_rect(sp / u_tex_size)).rgb;
}
vec3 bicubic(vec2 uv) {
    vec2 sp = uv * u_tex_size;
    vec2 t1 = floor(sp - 0.5) + 0.5;
    vec2 f = sp - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 t0 = (t1 - 1.0) / u_tex_size;
    vec2 t3 = (t1 + 2.0) / u_tex_size;
    vec2 t12 = (t1 + w2 / w12) / u_tex_size;
    vec3 c = vec3(0.0);
    c += texture(u_tex, vec2(t0.x, t0.y)).rgb * w0.x * w0.y;
    c += texture(u_tex, vec2(t12.x, t0.y)).rgb * w12.x * w0.y;
    c += texture(u_tex, vec2(t3.x, t0.y)).rgb * w3.x * w0.y;
    c += texture(u_tex, vec2(t0.x, t12.y)).rgb * w0.x * w12.y;
    c += texture(u_tex, vec2(t12.x, t12.y)).rgb * w12.x * w12.y;
    c += texture(u_tex, vec2(t3.x, t12.y)).rgb * w3.x * w12.y;
    c += texture(u_tex, vec2(t0.x, t3.y)).rgb * w0.x * w3.y;
    c += texture(u_tex, vec2(t12.x, t3.y)).rgb * w12.x * w3.y;
    c += texture(u_tex, vec2(t3.x, t3.y)).rgb * w3.x * w3.y;
    return c;
}
vec3 area_resolve(vec2 uv) {
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(0.000001));
    ivec2 n = ivec2(clamp(ceil(fp / 2.0), 1.0, 8.0));
    vec2 step_t = fp / vec2(n);
    vec2 t = uv * u_tex_size;
    vec3 c = vec3(0.0);
    for (int j = 0; j < n.y; j++)
        for (int i = 0; i < n.x; i++) {
            vec2 o = (vec2(float(i), float(j)) + 0.5 - vec2(n) * 0.5) * step_t;
            c += texture(u_tex, clamp_rect((t + o) / u_tex_size)).rgb;
        }
    return c / float(n.x * n.y);
}
vec3 chroma_smooth(vec3 c, vec2 uv) {
    vec2 centre = (floor(uv * u_tex_size) + 0.5) / u_tex_size;
    float cb = 0.0, cr = 0.0;
    for (int j = -1; j <= 1; j++)
        for (int i = -1; i <= 1; i++) {
            vec3 s = texture(u_tex, centre + vec2(float(i), float(j)) / u_tex_size).rgb;
            float w = float((2 - abs(i)) * (2 - abs(j)));
            cb += w * (-0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b);
            cr += w * (0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b);
        }
    cb /= 16.0;
    cr /= 16.0;
    float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    return clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
}
void main() {
    vec3 c;
    if (u_sharp == 1) c = sharp_bilinear(v_uv);
    else if (u_sharp == 2) c = bicubic(v_uv);
    else if (u_sharp == 3) c = area_resolve(v_uv);
    else c = texture(u_tex, v_uv).rgb;
    if (u_chroma != 0) c = chroma_smooth(c, v_uv);
    c = psx_scanline(c, v_uv.y);
    frag = vec4(psx_gamma(c), 1.0);
}
)";

// Mixes two frames, with u_alpha as the share of u_curr. In mode 1 the weight depends on the
// largest channel difference: up to 0.08 the pixel is blended by u_alpha, from 0.20 on it is taken
// whole from the nearer frame, and smoothstep joins the two ranges. At u_alpha = 0.3 a difference
// of 0.05 keeps the weight 0.3, while one of 0.3 gives step(0.5, 0.3) = 0, the previous frame, so
// strong changes do not show as a double image. Scanlines and gamma run once, on the mixed colour.
const std::string kBlendFs = std::string("#version 330\n") + kScanlineGamma + R"(
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform vec4 u_uv_rect;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec3 p = texture(u_prev, v_uv).rgb;
    vec3 c = texture(u_curr, v_uv).rgb;
    float a = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(c - p);
        float safe = 1.0 - smoothstep(0.08, 0.20, max(d.r, max(d.g, d.b)));
        a = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec3 r = psx_scanline(mix(p, c, a), v_uv.y);
    frag = vec4(psx_gamma(r), 1.0);
}
)";

// The alpha attribute packs several values, peeled off from the largest down: 524288 row mode,
// 262144 dither, then the mask in the lowest bit and, after halving, 65536 for cp above the depth
// sz. For example 395217 has dither, leaves 133073, mask 1, half 66536, hence cp and sz = 1000. sz
// must be whole, because mod takes any remainder as the mask. In row mode the rgb values are row
// table numbers, not a colour. Multiplying the position by w leaves it in place but makes the
// smooth outputs perspective-correct.
const std::string kFlatVs = std::string("#version 330\n") + kDrawVertexCommon + R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
noperspective out vec3 v_col;
smooth out vec3 v_col_p;
noperspective out vec2 v_native;
flat out float v_mask;
flat out float v_cp;
flat out float v_dither;
flat out ivec3 v_rows;
out float v_b3d;
void main() {
    float a = a_col.a;
    float mask = 0.0, sz = 0.0, cp = 0.0, dither = 0.0, zn;
    v_rows = ivec3(-1);
    if (a < 0.0) {
        zn = 0.9999;   // depth-clear vertex: never clipped
    } else {
        if (a >= 524288.0) { v_rows = ivec3(round(a_col.rgb)); a -= 524288.0; }
        if (a >= 262144.0) { dither = 1.0; a -= 262144.0; }
        mask = mod(a, 2.0);
        float rest = (a - mask) * 0.5;
        if (rest >= 65536.0) { cp = 1.0; rest -= 65536.0; }
        sz = rest;
        zn = pgxp_depth(sz);
    }
    v_col = a_col.rgb;
    v_col_p = a_col.rgb;
    v_native = a_pos;
    v_mask = mask;
    v_cp = cp;
    v_dither = dither;
    v_b3d = (sz > 0.5 && a_col.a >= 0.0) ? 1.0 : 0.0;
    float w = (cp > 0.5 && sz > 0.5) ? sz / 1024.0 : 1.0;
    gl_Position = vec4(to_ndc(a_pos) * w, zn * w, w);
}
)";

// A row takes two table texels: first span start, exclusive end, left and width, then the packed
// left colour and three float differences. The row range is tested before the fetch so that no
// other entry is read. With left 10, difference 8 and width 16, the fourth pixel after left has f
// = 0.25 and gets 12, stored as 96/255. ivec3 cuts toward zero, so a step of -3.5 counts as -3.
// v_b3d is interpolated, so above 0.999 in pass 1 means that the vertices around the fragment all
// carry depth; u_badd lifts that condition.
const std::string kFlatFs = std::string("#version 330\n") + kDitherCommon + R"(
uniform int u_bcls;
uniform int u_badd;
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
noperspective in vec2 v_native;
flat in float v_mask;
flat in float v_cp;
flat in float v_dither;
flat in ivec3 v_rows;
in float v_b3d;
out vec4 frag;
uniform isamplerBuffer u_rows;
void main() {
    vec3 c = v_cp > 0.5 ? v_col_p : v_col;
    if (v_rows.x >= 0) {
        // Row table (scale 1): the pixels of the row's span, shaded as the software rasterizer
        // does, left + int(f x difference) per 5-bit channel with f = (x - left) / width.
        int row = int(gl_FragCoord.y) - v_rows.y;
        if (row < 0 || row >= v_rows.z) discard;
        ivec4 span = texelFetch(u_rows, v_rows.x + 2 * row);
        int x = int(gl_FragCoord.x);
        if (x < span.x || x >= span.y) discard;
        ivec4 shade = texelFetch(u_rows, v_rows.x + 2 * row + 1);
        float f = float(x - span.z) / float(span.w);
        ivec3 left = ivec3(shade.x & 31, (shade.x >> 5) & 31, (shade.x >> 10) & 31);
        c = vec3(clamp(left + ivec3(f * intBitsToFloat(shade.yzw)), 0, 31)) * (8.0 / 255.0);
    }
    if (u_bcls == 1) {
        if (!(v_b3d > 0.999 || u_badd != 0)) discard;
        frag = vec4(0.0);
        return;
    }
    if (u_bcls == 2) {
        frag = vec4(0.0);
        return;
    }
    frag = vec4(psx_dither(c, v_dither > 0.5, v_native), v_mask);
}
)";

// Here depth is packed in a negative alpha, unlike the flat program, where a negative alpha marks
// a depth-clear vertex. An alpha of -66560 gives cp = 1 and sz = 1024, so w = 1 and, with u_zbias
// 0, a depth of 1 - 512 / 1280 = 0.6; larger sz lies farther away, and sz up to 0.5 gives depth 0.
// A positive a_q takes precedence for w and also sets v_persp, which makes the fragment stage use
// the perspective-correct coordinates. Integer fields arrive as floats, and round keeps a small
// error from selecting the neighbouring value.
const std::string kTexturedVs = std::string("#version 330\n") + kDrawVertexCommon + R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
noperspective out vec2 v_uv;
smooth out vec2 v_uv_p;
noperspective out vec3 v_col;
smooth out vec3 v_col_p;
noperspective out vec2 v_native;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_persp;
flat out int v_twin;
flat out vec4 v_hd_source;
flat out int v_hd_mode;
flat out int v_filter;
flat out float v_cp;
out float v_b3d;
void main() {
    float sz = 0.0, cp = 0.0;
    if (a_col.a < 0.0) {
        float rest = -a_col.a;
        if (rest >= 65536.0) { cp = 1.0; rest -= 65536.0; }
        sz = rest;
    }
    float zn = pgxp_depth(sz);
    float w = 1.0;
    if (a_q > 0.0) w = 1.0 / a_q;
    else if (cp > 0.5 && sz > 0.5) w = sz / 1024.0;
    v_uv = a_uv;
    v_uv_p = a_uv;
    v_col = a_col.rgb;
    v_col_p = a_col.rgb;
    v_native = a_pos;
    v_tpage = ivec2(round(a_tpage));
    v_clut = ivec2(round(a_clut));
    v_depth = int(round(a_depth));
    v_raw = int(round(a_raw));
    v_limits = ivec4(round(a_limits));
    v_semi = int(round(a_semi));
    v_persp = a_q > 0.0 ? 1 : 0;
    v_twin = int(round(a_twin));
    v_hd_source = a_hd_source;
    v_hd_mode = int(round(a_hd_mode));
    v_filter = int(round(a_filter));
    v_cp = cp;
    v_b3d = sz > 0.5 ? 1.0 : 0.0;
    gl_Position = vec4(to_ndc(a_pos) * w, zn * w, w);
}
)";

// main settles the texel first, then its blending. The low four bits of v_filter pick the sampler,
// 16 adds lod_sample and 32 takes the texel from the row table. raw_at unpacks indices: at v_depth
// 0 texel x = 5 lies in word 5 / 4 = 1 at bit (5 & 3) * 4 = 4, and the index is looked up in
// u_palette. A raw word of 0 is transparent, whereas 0x8000 is drawn as black with the
// semi-transparency bit, so the test must use the word and not the colour. In a window with mx = 1
// and ox = 1, x = 5 becomes 13.
const char* const kTexturedFsBody = R"(
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform int u_bcls;
uniform float u_shift;
noperspective in vec2 v_uv;
smooth in vec2 v_uv_p;
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
noperspective in vec2 v_native;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_persp;
flat in int v_twin;
flat in vec4 v_hd_source;
flat in int v_hd_mode;
flat in int v_filter;
flat in float v_cp;
in float v_b3d;
out vec4 frag;
out vec4 blend_factor;

bool window_on() { return (v_twin & 0x3FF) != 0; }

uint vram_word(usampler2D s, int x, int y) {
    x &= 1023;
    y &= 511;
    ivec2 size = textureSize(s, 0);
    if (x >= size.x || y >= size.y) return 0u;
    return texelFetch(s, ivec2(x, y), 0).r;
}

// Wrap to the 256-texel page, then the texture window or the primitive's limits.
ivec2 texel_pos(ivec2 t) {
    t &= 255;
    if (window_on()) {
        int mx = v_twin & 31, my = (v_twin >> 5) & 31;
        int ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
        t.x = (t.x & ~(mx * 8)) | ((ox & mx) * 8);
        t.y = (t.y & ~(my * 8)) | ((oy & my) * 8);
        return t;
    }
    if ((v_filter & 32) != 0) return t;
    return clamp(t, v_limits.xy, v_limits.zw);
}

uniform isamplerBuffer u_rows;
// Row mode (scale 1): false outside the row's span; else the texel the software rasterizer takes
// at this pixel, int(l + f d) with f = (x - left) / width in single precision for u and v, and
// with a Gouraud modulation the 5-bit colour, clamp(int(l + f d), 0, 31) per channel (else -1).
bool row_values(out ivec2 t, out ivec3 m) {
    int row = int(gl_FragCoord.y) - v_limits.y;
    if (row < 0 || row >= v_limits.z) return false;
    int at = v_limits.x + row * (v_limits.w != 0 ? 4 : 2);
    ivec4 span = texelFetch(u_rows, at);
    int x = int(gl_FragCoord.x);
    if (x < span.x || x >= span.y) return false;
    float f = float(x - span.z) / float(span.w);
    vec4 uv = intBitsToFloat(texelFetch(u_rows, at + 1));
    t = ivec2(int(uv.x + f * uv.y), int(uv.z + f * uv.w));
    m = ivec3(-1);
    if (v_limits.w != 0) {
        vec4 rg = intBitsToFloat(texelFetch(u_rows, at + 2));
        vec4 b = intBitsToFloat(texelFetch(u_rows, at + 3));
        m = clamp(ivec3(int(rg.x + f * rg.y), int(rg.z + f * rg.w), int(b.x + f * b.y)), 0, 31);
    }
    return true;
}

// Clamped into the limits before the wrap (stable and edge-directed filters).
ivec2 texel_pos_clamp_first(ivec2 t) {
    if (!window_on()) t = clamp(t, v_limits.xy, v_limits.zw);
    return texel_pos(t);
}

uint raw_at(ivec2 t) {
    if (v_depth == 0) {
        uint w = vram_word(u_vram, v_tpage.x + t.x / 4, v_tpage.y + t.y);
        uint index = (w >> uint((t.x & 3) * 4)) & 15u;
        return vram_word(u_palette, v_clut.x + int(index), v_clut.y);
    }
    if (v_depth == 1) {
        uint w = vram_word(u_vram, v_tpage.x + t.x / 2, v_tpage.y + t.y);
        uint index = (w >> uint((t.x & 1) * 8)) & 255u;
        return vram_word(u_palette, v_clut.x + int(index), v_clut.y);
    }
    return vram_word(u_vram, v_tpage.x + t.x, v_tpage.y + t.y);
}

uint fetch_texel(ivec2 t) { return raw_at(texel_pos(t)); }

vec3 col5(uint raw) {
    vec3 k = vec3(float(raw & 31u), float((raw >> 5) & 31u), float((raw >> 10) & 31u));
    return u_accurate != 0 ? k * (8.0 / 255.0) : k / 31.0;
}

float bit15(uint raw) { return (raw & 0x8000u) != 0u ? 1.0 : 0.0; }

// Bilinear: neighbours toward the sub-texel offset, transparent ones weigh nothing.
bool sample_bilinear(vec2 uv, out vec3 colour, out float bit) {
    uv += u_shift;
    ivec2 n = ivec2(floor(uv));
    uint base = fetch_texel(n);
    if (base == 0u) return false;
    vec2 fr = uv - vec2(n) - 0.5;
    ivec2 d = ivec2(fr.x >= 0.0 ? 1 : -1, fr.y >= 0.0 ? 1 : -1);
    vec2 g = abs(fr);
    uint t[4] = uint[4](base, fetch_texel(n + ivec2(d.x, 0)), fetch_texel(n + ivec2(0, d.y)),
                        fetch_texel(n + d));
    float w[4] = float[4]((1.0 - g.x) * (1.0 - g.y), g.x * (1.0 - g.y), (1.0 - g.x) * g.y, g.x * g.y);
    vec3 c = vec3(0.0);
    float total = 0.0, bits = 0.0;
    for (int i = 0; i < 4; i++) {
        float wi = t[i] != 0u ? w[i] : 0.0;
        c += col5(t[i]) * wi;
        bits += bit15(t[i]) * wi;
        total += wi;
    }
    colour = c / total;
    bit = bits / total >= 0.5 ? 1.0 : 0.0;
    return true;
}

// Stable filter: up to 4 x 4 taps over the footprint, each a bilinear of the texels whose
// semi-transparency bit matches the base texel's.
bool sample_stable(vec2 uv, out vec3 colour, out float bit) {
    uv += u_shift;
    uint base = raw_at(texel_pos_clamp_first(ivec2(floor(uv))));
    if (base == 0u) return false;
    bit = bit15(base);
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    if (length(dx) > 8.0) dx = normalize(dx) * 8.0;
    if (length(dy) > 8.0) dy = normalize(dy) * 8.0;
    int nx = int(clamp(ceil(length(dx)), 1.0, 4.0));
    int ny = int(clamp(ceil(length(dy)), 1.0, 4.0));
    vec3 c = vec3(0.0);
    float total = 0.0;
    uint want = base & 0x8000u;
    for (int j = 0; j < ny; j++)
        for (int i = 0; i < nx; i++) {
            vec2 p = uv + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5);
            vec2 s = p - 0.5;
            ivec2 o = ivec2(floor(s));
            vec2 f = s - vec2(o);
            for (int k = 0; k < 4; k++) {
                ivec2 e = ivec2(k & 1, k >> 1);
                uint t = raw_at(texel_pos_clamp_first(o + e));
                if (t == 0u || (t & 0x8000u) != want) continue;
                float w = (e.x == 1 ? f.x : 1.0 - f.x) * (e.y == 1 ? f.y : 1.0 - f.y);
                c += col5(t) * w;
                total += w;
            }
        }
    colour = total > 0.0 ? c / total : col5(base);
    return true;
}

float luma_dist(uint a, uint b) {
    vec3 d = col5(a) - col5(b);
    float y = dot(d, vec3(0.299, 0.587, 0.114));
    float u = dot(d, vec3(-0.169, -0.331, 0.5));
    float v = dot(d, vec3(0.5, -0.419, -0.081));
    float r = 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v);
    if ((a == 0u) != (b == 0u)) r += 64.0;
    return r;
}

// Edge-directed: the nearest texel, blended toward a side texel where an edge crosses the corner.
bool sample_edge(vec2 uv, out vec3 colour, out float bit) {
    ivec2 e = ivec2(floor(uv));
    uint E = raw_at(texel_pos_clamp_first(e));
    if (E == 0u) return false;
    bit = bit15(E);
    colour = col5(E);
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    vec2 fp = abs(dx) + abs(dy);
    if (!(fp.x < 0.5 && fp.y < 0.5)) return true;
    vec2 f = uv - vec2(e);
    ivec2 s = ivec2(f.x >= 0.5 ? 1 : -1, f.y >= 0.5 ? 1 : -1);
    uint F = raw_at(texel_pos_clamp_first(e + ivec2(s.x, 0)));
    uint H = raw_at(texel_pos_clamp_first(e + ivec2(0, s.y)));
    if (E == F || E == H) return true;
    uint I = raw_at(texel_pos_clamp_first(e + s));
    uint B = raw_at(texel_pos_clamp_first(e - ivec2(0, s.y)));
    uint C = raw_at(texel_pos_clamp_first(e + ivec2(s.x, -s.y)));
    uint D = raw_at(texel_pos_clamp_first(e - ivec2(s.x, 0)));
    uint G = raw_at(texel_pos_clamp_first(e + ivec2(-s.x, s.y)));
    uint F4 = raw_at(texel_pos_clamp_first(e + ivec2(2 * s.x, 0)));
    uint I4 = raw_at(texel_pos_clamp_first(e + ivec2(2 * s.x, s.y)));
    uint H5 = raw_at(texel_pos_clamp_first(e + ivec2(0, 2 * s.y)));
    uint I5 = raw_at(texel_pos_clamp_first(e + ivec2(s.x, 2 * s.y)));
    float we = luma_dist(E, C) + luma_dist(E, G) + luma_dist(I, H5) + luma_dist(I, F4) + 4.0 * luma_dist(H, F);
    float wi = luma_dist(H, D) + luma_dist(H, I5) + luma_dist(F, I4) + luma_dist(F, B) + 4.0 * luma_dist(E, I);
    if (!(we < wi)) return true;
    uint px = luma_dist(E, F) <= luma_dist(E, H) ? F : H;
    if (px == 0u) return true;
    vec2 l = vec2(s.x > 0 ? f.x : 1.0 - f.x, s.y > 0 ? f.y : 1.0 - f.y);
    float w = max(fp.x + fp.y, 0.001);
    float a = clamp((l.x + l.y - 1.5) / w + 0.5, 0.0, 1.0);
    colour = mix(col5(E), col5(px), a);
    return true;
}

// Texture LOD: up to u_aniso box taps along the major axis of the footprint.
vec3 lod_sample(vec2 uv, vec3 colour, float bit) {
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    float lx = length(dx), ly = length(dy);
    float major = max(lx, ly);
    float minor = max(min(lx, ly), 1.0);
    if (major <= 1.0) return colour;
    vec2 axis = lx >= ly ? dx : dy;
    int n = int(clamp(ceil(major / minor), 1.0, float(max(u_aniso, 1))));
    float box = max(minor, major / float(n));
    int k = int(clamp(ceil(box), 1.0, 8.0));
    while (n * k * k > 64 && k > 1) k--;
    vec3 c = vec3(0.0);
    float count = 0.0;
    uint want = bit > 0.5 ? 0x8000u : 0u;
    for (int i = 0; i < n; i++) {
        vec2 p = uv + axis * ((float(i) + 0.5) / float(n) - 0.5);
        ivec2 o = ivec2(floor(p - 0.5 * float(k - 1)));
        for (int y = 0; y < k; y++)
            for (int x = 0; x < k; x++) {
                uint t = fetch_texel(o + ivec2(x, y));
                if (t == 0u || (t & 0x8000u) != want) continue;
                c += col5(t);
                count += 1.0;
            }
    }
    return count > 0.0 ? c / count : colour;
}

// Replacement texture: addressed by the native texel position inside the replaced region.
bool sample_replacement(vec2 uv, out vec3 colour, out float bit) {
    ivec2 ip = ivec2(floor(uv));
    vec2 pos = vec2(texel_pos(ip)) + (uv - vec2(ip));
    vec2 t = (pos - v_hd_source.xy) / v_hd_source.zw;
    ivec2 size = textureSize(u_hd_texture, 0);
    vec4 r = texelFetch(u_hd_texture, clamp(ivec2(floor(t * vec2(size))), ivec2(0), size - 1), 0);
    colour = r.rgb;
    // The thresholds are on the image's 8-bit alpha: a normalised texel need not compare with a
    // constant such as 242.0 / 255.0 the way its byte does.
    float a8 = floor(r.a * 255.0 + 0.5);
    if (v_hd_mode == 1) {
        uint native = fetch_texel(ip);
        if (a8 == 0.0 || native == 0u) return false;
        bit = bit15(native);
    } else if (v_hd_mode == 2) {
        if (a8 < 128.0) return false;
        bit = 0.0;
    } else if (v_hd_mode == 4) {
        if (a8 == 0.0) return false;
        bit = a8 < 255.0 ? 1.0 : 0.0;
    } else {
        bit = a8 <= 242.0 ? 1.0 : 0.0;
        if (r == vec4(0.0)) return false;
        if (bit == 0.0 && r.rgb == vec3(0.0)) return false;
    }
    return true;
}

void main() {
    bool rows = (v_filter & 32) != 0;
    ivec2 row_t = ivec2(0);
    ivec3 row_m = ivec3(-1);
    if (rows && !row_values(row_t, row_m)) discard;
    vec2 uv = v_persp != 0 ? v_uv_p : v_uv;
    int mode = v_filter & 15;
    vec3 colour;
    float bit = 0.0;
    bool drawn;
    uint texel = 0u;
#ifdef NEAREST_ONLY
    if (true) {
#else
    if (v_hd_mode != 0) {
        drawn = sample_replacement(uv, colour, bit);
    } else if (mode == 0) {
#endif
        texel = fetch_texel(rows ? row_t : ivec2(floor(uv)));
        drawn = texel != 0u;
        colour = col5(texel);
        bit = bit15(texel);
#ifndef NEAREST_ONLY
    } else if (mode == 2) {
        drawn = sample_stable(uv, colour, bit);
    } else if (mode == 3) {
        drawn = sample_edge(uv, colour, bit);
    } else {
        drawn = sample_bilinear(uv, colour, bit);
#endif
    }
    if (!drawn) discard;
#ifndef NEAREST_ONLY
    if (v_hd_mode == 0 && (v_filter & 16) != 0) colour = lod_sample(uv, colour, bit);
#endif

    int semi = v_semi & 7;
    bool semi_on = semi != 0;
    int ps1_mode = semi - 1;
    bool semi_texel = semi_on && bit > 0.5;
    if (u_bcls == 1) {
        if (!(v_b3d > 0.999 || (semi_texel && (ps1_mode == 1 || ps1_mode == 3)))) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_bcls == 2) {
        if (semi_texel) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && bit > 0.5) discard;
    if (u_semipass == 2 && bit < 0.5) discard;
    if (v_raw == 0) {
        vec3 vc = v_cp > 0.5 ? v_col_p : v_col;
        if (rows) {
            // Row mode: the console's modulation of the texel's 5-bit channels by the 5-bit
            // colour m (the row's Gouraud colour, else the top bits of the 8-bit vertex colour),
            // min((m x t) >> 4, 31).
            uvec3 t = uvec3(texel & 31u, (texel >> 5) & 31u, (texel >> 10) & 31u);
            uvec3 m = row_m.x >= 0 ? uvec3(row_m) : uvec3(clamp(vc * 255.0 + 0.5, 0.0, 255.0)) >> 3u;
            vec3 k = vec3(min((t * m) >> 4u, uvec3(31u)));
            colour = u_accurate != 0 ? k * (8.0 / 255.0) : k / 31.0;
        } else {
            colour = clamp(colour * vc * 2.0, 0.0, 1.0);
        }
    }
    colour = psx_dither(colour, (v_semi & 8) != 0, v_native);
    float factor = 0.0;
    if (u_semimode == 4 && semi_texel) {
        factor = ps1_mode == 0 ? 0.5 : 1.0;
        if (ps1_mode == 0) colour *= 0.5;
        else if (ps1_mode == 3) colour *= 0.25;
    }
    frag = vec4(colour, (bit > 0.5 || u_maskset == 1) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
)";

// The body needs kDitherCommon before it for u_accurate and psx_dither, and the version directive
// has to come first in the joined string. Semi-transparency works in two ways. u_semipass 1 keeps
// texels with the bit clear and 2 those with it set, so drawing both passes covers each drawn
// texel once. With u_semimode 4 the shader scales the source itself, by 0.5 in mode 0 and 0.25 in
// mode 3, and puts 0.5 or 1 into the alpha of blend_factor; texels without the bit get 0 and can
// share the draw.
const std::string kTexturedFs = std::string("#version 330\n") + kDitherCommon + kTexturedFsBody;
// Nearest sampling only: no filter, replacement texture or texture LOD.
const std::string kTexturedNearestFs =
    std::string("#version 330\n#define NEAREST_ONLY\n") + kDitherCommon + kTexturedFsBody;

const char* const kCopyVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The same mapping for a target that holds only part of the native width: u_xoff moves the origin
// and u_xhalf is half the width covered. With an offset of -320 and a half width of 160, native x
// = 320 lands at -1 and 640 at 1. This is the horizontal formula of to_ndc without widescreen_x,
// and the vertical range stays the full 512 rows.
const char* const kWindowCopyVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The target pixel is divided by u_src_div, and the offset is added afterwards, so it counts
// source texels: at a divisor of 4 target pixel 9 reads texel 2 plus the offset. The max guards
// against a divisor of 0, the default of a uniform that was never set. Pass 1 keeps texels with a
// clear mask and pass 2 those with a set one, while 0 copies both. The passes test the mask of the
// source, before u_maskset forces it on in the output. texelFetch avoids filtering, which would
// mix masks of neighbouring texels.
const char* const kCopyFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 p = ivec2(floor(gl_FragCoord.xy)) / max(u_src_div, 1) + u_src_off;
    vec4 c = texelFetch(u_src, p, 0);
    bool mask = c.a >= 0.5;
    if (u_stp_pass == 1 && mask) discard;
    if (u_stp_pass == 2 && !mask) discard;
    frag = vec4(c.rgb, (mask || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Packs one internal pixel per native pixel into the 16-bit VRAM layout, taking the first texel of
// each u_scale block rather than an average, which would invent colours. Adding 0.5 restores the
// stored byte before the shift drops three bits. Red 248, green 0, blue 96 and a set mask give 31
// | 12 << 10 | 0x8000 = 0xB01F. Both encodings of psx_dither survive this: level 12 is stored as
// byte 96 or 99, and each shifts back to 12. The output is an unsigned integer, so the target
// needs an integer format.
const char* const kDecimateFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_scale, 0);
    uvec3 k = uvec3(c.rgb * 255.0 + 0.5) >> 3u;
    o_pix = k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

// The colour is constant, so the result lies in which pixels survive: those whose source texel has
// the mask set, at the triangle's fixed z of 0. u_off is the target position of the source's first
// texel, so with an offset of 64 target pixel 70 reads texel 6. The drawn area must stay within
// the source, since texelFetch is undefined outside the texture.
const char* const kMaskTileFs = R"(#version 330
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) - u_off, 0);
    if (c.a < 0.5) discard;
    frag = vec4(0.0);
}
)";

// A texture straight into the current target for a head-set image: the output gamma, then, when
// asked, sRGB-encoded values back to linear light for a target that stores linear values.
const std::string kLinearFs = std::string("#version 330\n") + kScanlineGamma + R"(
uniform sampler2D u_tex;
uniform int u_linear;
in vec2 v_uv;
out vec4 frag;
vec3 srgb_to_linear(vec3 c) {
    vec3 lo = c / 12.92;
    vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(hi, lo, vec3(lessThanEqual(c, vec3(0.04045))));
}
void main() {
    vec3 c = psx_gamma(texture(u_tex, v_uv).rgb);
    if (u_linear != 0) c = srgb_to_linear(clamp(c, 0.0, 1.0));
    frag = vec4(c, 1.0);
}
)";

}  // namespace

// Indexed by GlProgramId, so the order must match that enum. The last field marks the programs
// whose fragment stage has the second output blend_factor. The pointers come from strings built at
// start-up, which works because those strings are defined above in the same source; the table must
// stay below them and must not be read by static initialisers elsewhere.
const GlProgramSource gl_program_sources[GL_PROGRAM_COUNT] = {
    {"present", kPresentVs, kPresentFs.c_str(), 0},
    {"blend", kPresentVs, kBlendFs.c_str(), 0},
    {"flat", kFlatVs.c_str(), kFlatFs.c_str(), 0},
    {"textured", kTexturedVs.c_str(), kTexturedFs.c_str(), 1},
    {"copy", kCopyVs, kCopyFs, 0},
    {"window copy", kWindowCopyVs, kCopyFs, 0},
    {"decimate", kFullscreenVs, kDecimateFs, 0},
    {"mask tile", kFullscreenVs, kMaskTileFs, 0},
    {"textured nearest", kTexturedVs.c_str(), kTexturedNearestFs.c_str(), 1},
};

// Kept apart from the table, so gl_build_program cannot reach it by an id. It shares kPresentVs
// and therefore needs u_uv_rect set. Its main never calls psx_scanline, so the scanline uniforms
// have no effect. The conversion turns 0.5 into about 0.214 and divides values up to 0.04045 by
// 12.92.
const GlProgramSource gl_linear_program_source = {"linear", kPresentVs, kLinearFs.c_str(), 0};
