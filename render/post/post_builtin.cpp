// The built-in presets (bloom, fxaa, fxaa_hq) and their shader bodies. Each body is appended by
// the post-processing runner to a header that declares v_uv (texture coordinate, origin bottom
// left), the output o, u_rcp and u_size (the pass target's reciprocal size and size), u_org (the
// target's origin in the window) and one sampler per input.
#include <cstring>

#include "render/post/post_preset.h"

namespace {

// Each pass reads the one before it as previous, so their order is the algorithm: extract the
// bright parts, blur across and down with steps of 1, 2 and 3 texels to widen the glow, then
// composite. At scale 0.25 a 640x480 picture is blurred at 160x120. The composite is last and
// therefore draws on the window at full size. The values of u_thr and u_strength here are replaced
// by bloom_overrides when the preset runs in the bloom slot. The names after builtin: are spelled
// like the keys of the shader table below, so rename both together.
const char kBloomPreset[] =
    "pfx 1\n"
    "# Glow comes from 3D and additive primitives only, through the primitive mask.\n"
    "# Generated frames reuse the real frame's bright and blur passes and run only the\n"
    "# masked composite over their own picture.\n"
    "# No pass copies the full-size picture: the bright pass reads it already scaled\n"
    "# down and the composite blends onto the window.\n"
    "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\n"
    "scale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_thr 0.55\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 1 0\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 1\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 2 0\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 2\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 3 0\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 3\n"
    "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\n"
    "scale 1.0\nformat rgba8\ngenerated run\nuniform u_strength 1.0\nblend screen\n";

// Quality 0 leaves a pixel alone when its luma range is below the larger of 0.0625 and an eighth
// of the brightest neighbour, and the search along the edge reaches at most 12.5 texels each way.
// If the ends lie 2 and 6 texels away and the nearer end confirms the crossing, the edge offset is
// 0.5 - 2 / 8 = 0.25 texel. The sub-pixel term can raise the shift to at most 0.75 texel.
const char kFxaaPreset[] = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n";
// Same shader with the lower threshold of 0.0417 and 12 search rounds, which reach 28.5 texels.
// With a brightest neighbour of 0.2, a range of 0.05 is smoothed here but skipped at quality 0;
// above a brightness of 0.5 both use the same threshold.
const char kFxaaHqPreset[] = "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 1\n";

// Bright parts of the masked picture with a soft knee around the threshold.
const char kBloomBright[] = R"(uniform float u_thr;
void main() {
    vec2 d = 0.25 / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + vec2(d.x, d.y)).r + texture(u_mask, v_uv + vec2(-d.x, d.y)).r +
                      texture(u_mask, v_uv + vec2(d.x, -d.y)).r + texture(u_mask, v_uv + vec2(-d.x, -d.y)).r);
    vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 1e-5);
    float w = max(s, l - u_thr) / max(l, 1e-4);
    o = vec4(c * w, 1.0);
}
)";

// A nine-tap Gaussian in five linear samples along u_dir.
const char kBlur[] = R"(uniform vec2 u_dir;
void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = 0.2270270 * texture(u_tex, v_uv).rgb +
             0.3162162 * (texture(u_tex, v_uv + 1.3846154 * d).rgb + texture(u_tex, v_uv - 1.3846154 * d).rgb) +
             0.0702703 * (texture(u_tex, v_uv + 3.2307692 * d).rgb + texture(u_tex, v_uv - 3.2307692 * d).rgb);
    o = vec4(c, 1.0);
}
)";

// The blurred glow over masked pixels only; alpha 0 keeps the window's alpha under screen blend.
const char kBloomComposite[] = R"(uniform float u_strength;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) - u_org;
    if (texelFetch(u_mask, p, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Edge anti-aliasing on luma: find the edge direction, walk along it to both ends, and sample
// across it by the larger of the edge offset and the sub-pixel offset.
const char kFxaa[] = R"(uniform float u_quality;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 at(vec2 uv) { return texture(u_tex, uv).rgb; }
void main() {
    vec2 r = u_rcp;
    vec3 cM = at(v_uv);
    float M = luma(cM);
    float N = luma(at(v_uv + vec2(0.0, r.y)));
    float S = luma(at(v_uv - vec2(0.0, r.y)));
    float E = luma(at(v_uv + vec2(r.x, 0.0)));
    float W = luma(at(v_uv - vec2(r.x, 0.0)));
    float lo = min(M, min(min(N, S), min(E, W)));
    float hi = max(M, max(max(N, S), max(E, W)));
    float range = hi - lo;
    float thr = u_quality > 0.5 ? 0.0417 : 0.0625;
    if (range < max(thr, 0.125 * hi)) {
        o = vec4(cM, 1.0);
        return;
    }
    float NW = luma(at(v_uv + vec2(-r.x, r.y)));
    float NE = luma(at(v_uv + vec2(r.x, r.y)));
    float SW = luma(at(v_uv + vec2(-r.x, -r.y)));
    float SE = luma(at(v_uv + vec2(r.x, -r.y)));
    bool horz = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S) >=
                abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
    float l1 = horz ? S : W;
    float l2 = horz ? N : E;
    float g1 = abs(l1 - M);
    float g2 = abs(l2 - M);
    float stepLen = horz ? r.y : r.x;
    float local;
    float grad;
    if (g1 >= g2) {
        stepLen = -stepLen;
        local = 0.5 * (l1 + M);
        grad = g1;
    } else {
        local = 0.5 * (l2 + M);
        grad = g2;
    }
    vec2 uv = v_uv;
    if (horz) uv.y += 0.5 * stepLen; else uv.x += 0.5 * stepLen;
    vec2 dir = horz ? vec2(r.x, 0.0) : vec2(0.0, r.y);
    vec2 uv1 = uv - dir;
    vec2 uv2 = uv + dir;
    float e1 = luma(at(uv1)) - local;
    float e2 = luma(at(uv2)) - local;
    float gs = 0.25 * grad;
    bool d1 = abs(e1) >= gs;
    bool d2 = abs(e2) >= gs;
    int iters = u_quality > 0.5 ? 12 : 8;
    for (int i = 1; i < iters && !(d1 && d2); i++) {
        float k = i < 2 ? 1.0 : (i < 5 ? 1.5 : (i < 8 ? 2.0 : 4.0));
        if (!d1) {
            uv1 -= dir * k;
            e1 = luma(at(uv1)) - local;
            d1 = abs(e1) >= gs;
        }
        if (!d2) {
            uv2 += dir * k;
            e2 = luma(at(uv2)) - local;
            d2 = abs(e2) >= gs;
        }
    }
    float dist1 = horz ? v_uv.x - uv1.x : v_uv.y - uv1.y;
    float dist2 = horz ? uv2.x - v_uv.x : uv2.y - v_uv.y;
    bool nearer1 = dist1 < dist2;
    float dist = min(dist1, dist2);
    float total = dist1 + dist2;
    bool centreSmaller = M < local;
    bool across = ((nearer1 ? e1 : e2) < 0.0) != centreSmaller;
    float edgeOff = across ? 0.5 - dist / total : 0.0;
    float avg = (2.0 * (N + S + E + W) + NE + NW + SE + SW) / 12.0;
    float t = clamp(abs(avg - M) / range, 0.0, 1.0);
    t = (3.0 - 2.0 * t) * t * t;
    t = 0.75 * t * t;
    float off = max(edgeOff, t);
    vec2 f = v_uv;
    if (horz) f.y += off * stepLen; else f.x += off * stepLen;
    o = vec4(at(f), 1.0);
}
)";

// Both pointers refer to constants that live as long as the program, so nobody frees a text
// returned from a table.
struct Named {
    const char *name, *text;
};

// Exact, case-sensitive search. An unknown name gives null, which callers must tell apart from a
// text.
const char* lookup(const Named* table, int n, const char* name) {
    for (int i = 0; i < n; i++)
        if (std::strcmp(table[i].name, name) == 0) return table[i].text;
    return nullptr;
}

}  // namespace

// The count passed to lookup is written by hand, so a new preset needs both a table entry and a
// higher count. A null name is answered here because strcmp may not be given one.
const char* pfx_builtin_preset_text(const char* name) {
    static const Named presets[] = {{"bloom", kBloomPreset}, {"fxaa", kFxaaPreset}, {"fxaa_hq", kFxaaHqPreset}};
    return name ? lookup(presets, 3, name) : nullptr;
}

// The texts are fragment bodies only: they do not compile without the header and sampler
// declarations that compile_pass puts in front. The hand-written count follows the same rule as in
// the preset table.
const char* pfx_builtin_shader_text(const char* name) {
    // In bloom_bright, with u_thr 0.55, a brightness up to 0.40 gives nothing, 0.55 gives about
    // 0.0375 and from 0.70 up the excess over the threshold passes in full. The weights of blur
    // add up to 1, so repeated passes spread light without changing its total level.
    static const Named shaders[] = {
        {"fxaa", kFxaa}, {"bloom_bright", kBloomBright}, {"blur", kBlur}, {"bloom_composite", kBloomComposite}};
    return name ? lookup(shaders, 4, name) : nullptr;
}
