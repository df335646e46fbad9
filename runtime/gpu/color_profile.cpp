// Colour profile tables and the display samplers. The table maps each 15-bit colour through
// the tube's transfer curve (gamma, gain), from the phosphor primaries to the output primaries
// (both with the D65 white, so no adaptation), then adds the black lift and encodes sRGB.
#include "runtime/gpu/color_profile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "runtime/gpu/gpu_state.h"

namespace {

using Mat3 = double[3][3];

struct Chromaticity {
    double x, y;
};
struct Primaries {
    Chromaticity r, g, b;
};
constexpr Chromaticity D65 = {0.3127, 0.329};

struct ProfileConstants {
    Primaries primaries;
    double gain, lift;
};
// Indexed by profile number. Entry 0 is empty and must not reach rgb_to_xyz, which divides by each
// y; the range test in color_profile_lut_build keeps raw out.
constexpr ProfileConstants CONSTANTS[4] = {
    {},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 0.92, 0.004},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 0.90, 0.012},
    {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}}, 0.95, 0.002},
};
constexpr Primaries SRGB = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr Primaries DISPLAY_P3 = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};

// A negative strength takes the profile's default, others are capped at 1. Composite by default
// gives 2.4 + 0.4 * 0.25 = 2.5, CRT 2.4, and a strength of 3 gives 2.8. Trinitron ignores
// strength.
double profile_gamma(int32_t profile, double strength) {
    if (profile == COLOR_PROFILE_TRINITRON) return 2.35;
    double s = strength >= 0 ? strength : (profile == COLOR_PROFILE_COMPOSITE ? 0.25 : 0.0);
    return 2.4 + 0.4 * std::fmin(1.0, s);
}

double det3(const Mat3 m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Cyclic row and column indices give each cofactor its sign, so no alternating factor is needed.
// The determinant must not be zero, and out must not be m, which is still being read while out is
// written.
void invert3(const Mat3 m, Mat3 out) {
    double d = det3(m);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // Cofactor of m[j][i] over the determinant.
            int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            out[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / d;
        }
}

void multiply3(const Mat3 a, const Mat3 b, Mat3 out) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// RGB to XYZ: the primaries' XYZ (Y = 1) as columns, scaled so that RGB 1, 1, 1 is the white.
void rgb_to_xyz(const Primaries& p, Mat3 out) {
    const Chromaticity c[3] = {p.r, p.g, p.b};
    Mat3 m;
    for (int k = 0; k < 3; k++) {
        m[0][k] = c[k].x / c[k].y;
        m[1][k] = 1.0;
        m[2][k] = (1.0 - c[k].x - c[k].y) / c[k].y;
    }
    const double white[3] = {D65.x / D65.y, 1.0, (1.0 - D65.x - D65.y) / D65.y};
    Mat3 inv;
    invert3(m, inv);
    for (int k = 0; k < 3; k++) {
        // s is how much of primary k the white needs; scaling the whole column by it keeps the
        // primary's chromaticity and changes only its luminance.
        double s = inv[k][0] * white[0] + inv[k][1] * white[1] + inv[k][2] * white[2];
        for (int i = 0; i < 3; i++) out[i][k] = m[i][k] * s;
    }
}

// Clamps first, because a colour outside the output gamut arrives negative or above 1. The lift
// then squeezes 0..1 into lift..1, so white stays at 1 while composite black (lift 0.012) encodes
// to 29 instead of 0.
uint8_t encode(double v, double lift) {
    v = std::fmin(std::fmax(v, 0.0), 1.0);
    v = lift + (1.0 - lift) * v;
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    if (v < 0) return 0;
    return uint8_t(std::fmin(v, 1.0) * 255.0 + 0.5);
}

// Repeats the top bits in the low ones so that the range ends are exact: 31 gives 248 | 7 = 255,
// 16 gives 128 | 4 = 132. Expects c in 0..31.
uint8_t expand5(uint32_t c) { return uint8_t(c << 3 | c >> 2); }

// Sampler state: main thread only.
int32_t selected = COLOR_PROFILE_RAW;
// True once the table matches the selection; a null table then means raw output, not pending work.
bool built = false;
ColorProfileLut* table = nullptr;

void rebuild() {
    // Set before anything can fail, so a failed allocation leaves raw output until the next
    // selection change instead of a retry at every pixel.
    built = true;
    color_profile_lut_free(table);
    table = nullptr;
    int32_t profile = selected;
    // Read again at every rebuild (rare: once per selection change), so not a cached switch.
    std::string screen = env_string("PSX_SCREEN");
    int32_t named;
    if (!screen.empty() && color_profile_parse(screen.c_str(), &named)) profile = named;
    // Tested after the override, so PSX_SCREEN=raw also switches off a selected profile.
    if (profile == COLOR_PROFILE_RAW) return;
    ColorProfileParams params{profile, -1.0, 0};
    table = color_profile_lut_build(&params);
    if (table != nullptr && table->identity) {
        color_profile_lut_free(table);
        table = nullptr;
    }
}

// One byte of a VRAM line, as the 24-bit display reads it (pixels little-endian).
uint8_t line_byte(const uint16_t* line, uint32_t c) {
    uint16_t p = line[c >> 1];
    return uint8_t((c & 1) ? p >> 8 : p);
}

}  // namespace

// out_profile is written only on a match, so a caller's value survives an unknown name.
int32_t color_profile_parse(const char* name, int32_t* out_profile) {
    if (name == nullptr || out_profile == nullptr) return 0;
    static const char* const NAMES[4] = {"raw", "crt", "composite", "trinitron"};
    for (int32_t i = 0; i < 4; i++)
        if (std::strcmp(name, NAMES[i]) == 0) {
            *out_profile = i;
            return 1;
        }
    return 0;
}

// The caller owns the result and releases it with color_profile_lut_free. Null params or a profile
// outside CRT..Trinitron yields the identity table, so params is known to be non-null past that
// branch.
ColorProfileLut* color_profile_lut_build(const ColorProfileParams* params) {
    auto* t = static_cast<ColorProfileLut*>(std::calloc(1, sizeof(ColorProfileLut)));
    if (t == nullptr) return nullptr;
    int32_t profile = params ? params->profile : COLOR_PROFILE_RAW;
    if (profile < COLOR_PROFILE_CRT || profile > COLOR_PROFILE_TRINITRON) {
        for (uint32_t i = 0; i < 32768; i++) {
            t->rgb[3 * i] = expand5(i & 0x1F);
            t->rgb[3 * i + 1] = expand5((i >> 5) & 0x1F);
            t->rgb[3 * i + 2] = expand5((i >> 10) & 0x1F);
        }
        t->identity = 1;
        return t;
    }
    const ProfileConstants& k = CONSTANTS[profile];
    Mat3 src, dst, dst_inv, m;
    rgb_to_xyz(k.primaries, src);
    rgb_to_xyz(params->wide_gamut == 1 ? DISPLAY_P3 : SRGB, dst);
    invert3(dst, dst_inv);
    multiply3(dst_inv, src, m);
    double gamma = profile_gamma(profile, params->strength);
    double linear[32];
    // Gain applies in linear light. As both primaries sets share one white, equal inputs stay
    // equal: CRT white is 0.92 in every channel, 0.92032 after the lift, and encodes to 246.
    for (int c = 0; c < 32; c++) linear[c] = std::fmin(std::pow(c / 31.0, gamma) * k.gain, 1.0);
    for (uint32_t i = 0; i < 32768; i++) {
        const double v[3] = {linear[i & 0x1F], linear[(i >> 5) & 0x1F], linear[(i >> 10) & 0x1F]};
        for (int ch = 0; ch < 3; ch++)
            t->rgb[3 * i + ch] = encode(m[ch][0] * v[0] + m[ch][1] * v[1] + m[ch][2] * v[2], k.lift);
    }
    return t;
}

void color_profile_lut_free(ColorProfileLut* t) { std::free(t); }

int32_t color_profile_lut_is_identity(const ColorProfileLut* t) { return t ? t->identity : 0; }

void color_profile_lut_lookup(const ColorProfileLut* t, uint16_t color, uint8_t* r, uint8_t* g,
                              uint8_t* b) {
    // Bit 15 is no part of the colour; unmasked it would index past the 32768 entries.
    const uint8_t* e = t->rgb + 3 * uint32_t(color & 0x7FFF);
    *r = e[0];
    *g = e[1];
    *b = e[2];
}

void gpu_set_color_profile(int32_t profile) {
    if (profile < 0 || profile > COLOR_PROFILE_TRINITRON) profile = COLOR_PROFILE_RAW;
    if (profile == selected) return;
    selected = profile;
    // The old table stays allocated but unused: the sampler tests this flag before the table, and
    // rebuild frees it.
    built = false;
}

void gpu_sample_display_rgb(const uint16_t* image, const DisplayGeometry* g, int32_t x, int32_t y,
                            uint8_t* r, uint8_t* gr, uint8_t* b) {
    // The unsigned mask wraps rows at 512, negative ones included: -1 becomes 511.
    const uint16_t* line = image + (uint32_t(y + g->display_y) & 0x1FF) * VRAM_WIDTH;
    if (g->depth24) {
        // Byte offset in the 2048-byte line: three bytes per displayed pixel, two per VRAM pixel
        // of display_x. The last valid start is 2045, as c + 2 is read too. With display_x 1022, x
        // = 0 starts at 2044 and is drawn, x = 1 at 2047 is black. 64-bit arithmetic keeps a large
        // x from overflowing.
        int64_t c = 3 * int64_t(x) + 2 * int64_t(g->display_x & 0x3FF);
        if (c < 0 || c > 2045) {
            *r = *gr = *b = 0;
            return;
        }
        *r = line_byte(line, uint32_t(c));
        *gr = line_byte(line, uint32_t(c) + 1);
        *b = line_byte(line, uint32_t(c) + 2);
        return;
    }
    uint16_t p = line[uint32_t(x + g->display_x) & 0x3FF];
    if (!built) rebuild();
    // Without a table the channels are only shifted, so 31 shows as 248, not the 255 of an
    // identity table.
    if (table != nullptr) {
        color_profile_lut_lookup(table, p, r, gr, b);
        return;
    }
    *r = uint8_t((p & 0x1F) << 3);
    *gr = uint8_t(((p >> 5) & 0x1F) << 3);
    *b = uint8_t(((p >> 10) & 0x1F) << 3);
}

void gpu_sample_display_rgb_vram(const DisplayGeometry* g, int32_t x, int32_t y, uint8_t* r,
                                 uint8_t* gr, uint8_t* b) {
    gpu_sample_display_rgb(gpu_vram_image(), g, x, y, r, gr, b);
}

uint32_t gpu_sample_display_pixel(const DisplayGeometry* g, int32_t x, int32_t y) {
    uint8_t r, gr, b;
    gpu_sample_display_rgb_vram(g, x, y, &r, &gr, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(gr) << 8 | b;
}

void gpu_read_display24_row(const DisplayGeometry* g, int32_t row, uint32_t* out, int32_t count) {
    if (out == nullptr || count <= 0) return;
    const uint16_t* line = gpu_vram_image() + (uint32_t(row + g->display_y) & 0x1FF) * VRAM_WIDTH;
    uint32_t s = uint32_t(2 * g->display_x) & 0x7FE;
    int32_t n = 0;
    // At 2046 only two bytes remain, no whole pixel, and the unsigned 2045 - s would wrap.
    // Otherwise n counts the starts up to 2045: 682 for s = 0, 1 for s = 2044.
    if (s != 2046) {
        n = int32_t((2045 - s) / 3 + 1);
        if (n > count) n = count;
    }
    for (int32_t k = 0; k < n; k++) {
        uint32_t c = s + 3 * uint32_t(k);
        out[k] = 0xFF000000u | uint32_t(line_byte(line, c)) << 16 |
                 uint32_t(line_byte(line, c + 1)) << 8 | line_byte(line, c + 2);
    }
    for (int32_t k = n; k < count; k++) out[k] = 0xFF000000u;
}

void color_profile_reset() {
    color_profile_lut_free(table);
    table = nullptr;
    selected = COLOR_PROFILE_RAW;
    // Makes the next 15-bit sample read PSX_SCREEN again, which selecting raw while already raw
    // does not do.
    built = false;
}
