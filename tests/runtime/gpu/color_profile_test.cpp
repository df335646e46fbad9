/*
 * Compares the built colour tables with a separate double-precision calculation over all 32768
 * 15-bit colours, then checks name parsing, profile selection and 24-bit reads at the end of a
 * VRAM line. On the reference side, reference() takes two matrices from npm(), combines them
 * through solve(), and ref_byte() turns three 5-bit codes into one output byte. The sampling tests
 * share the global GPU state, the selected profile and PSX_SCREEN, so they begin with a power-on
 * and a profile reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "backend_double.h"
#include "runtime/gpu/color_profile.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

// An independent reference: the phosphor-to-output matrix by Gauss-Jordan elimination on the
// two 3x3 systems, then the per-channel formula, all in double precision.
struct Ref {
    // Rows are output channels and columns are source phosphors, the order in which ref_byte()
    // reads them.
    double m[3][3];
    double gamma, gain, lift;
};

// Solves A x = b for x (3x3, partial pivoting).
void solve(double a_in[3][3], const double* b_in, double* x) {
    // Working copy with the right-hand side as fourth column. Callers reuse their matrix: npm()
    // scales p by the solution, and reference() solves against dst three times.
    double a[3][4];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) a[i][j] = a_in[i][j];
        a[i][3] = b_in[i];
    }
    for (int col = 0; col < 3; col++) {
        int piv = col;
        for (int r = col + 1; r < 3; r++)
            if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
        for (int j = 0; j < 4; j++) std::swap(a[col][j], a[piv][j]);
        // Clears the column above the pivot as well as below it, so the last loop needs one
        // division per unknown and no back substitution.
        for (int r = 0; r < 3; r++) {
            if (r == col) continue;
            double f = a[r][col] / a[col][col];
            for (int j = 0; j < 4; j++) a[r][j] -= f * a[col][j];
        }
    }
    for (int i = 0; i < 3; i++) x[i] = a[i][3] / a[i][i];
}

// Builds the matrix from linear RGB to XYZ. Column k starts as the XYZ of primary k at Y = 1; the
// solve then finds the scales that make the three columns add up to the white at x 0.3127, y
// 0.329.
void npm(const double prim[3][2], double out[3][3]) {
    double p[3][3];
    for (int k = 0; k < 3; k++) {
        double x = prim[k][0], y = prim[k][1];
        p[0][k] = x / y;
        p[1][k] = 1;
        p[2][k] = (1 - x - y) / y;
    }
    const double w[3] = {0.3127 / 0.329, 1, (1 - 0.3127 - 0.329) / 0.329};
    double s[3];
    solve(p, w, s);
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) out[i][k] = p[i][k] * s[k];
}

// The profile indexes gains and lifts, so it must be 0 to 3. Both matrices use the same white, so
// equal source channels stay equal in the output.
Ref reference(int profile, int wide, double gamma) {
    static const double crt[3][2] = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}};
    static const double tri[3][2] = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}};
    static const double srgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    static const double p3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
    static const double gains[4] = {0, 0.92, 0.90, 0.95}, lifts[4] = {0, 0.004, 0.012, 0.002};
    Ref r{};
    double src[3][3], dst[3][3];
    npm(profile == 3 ? tri : crt, src);
    npm(wide ? p3 : srgb, dst);
    // M = dst^-1 src, column by column: dst * M[:,k] = src[:,k].
    for (int k = 0; k < 3; k++) {
        double col[3] = {src[0][k], src[1][k], src[2][k]}, x[3];
        solve(dst, col, x);
        for (int i = 0; i < 3; i++) r.m[i][k] = x[i];
    }
    r.gamma = gamma;
    r.gain = gains[profile];
    r.lift = lifts[profile];
    return r;
}

int ref_byte(const Ref& r, const int* c, int ch) {
    double lin[3];
    for (int i = 0; i < 3; i++) lin[i] = std::min(std::pow(c[i] / 31.0, r.gamma) * r.gain, 1.0);
    double v = r.m[ch][0] * lin[0] + r.m[ch][1] * lin[1] + r.m[ch][2] * lin[2];
    // A saturated colour can land below 0 or above 1 when the output gamut does not hold it. The
    // clamp comes before the lift, which then maps 0 to 1 onto lift to 1. Profile 2 with codes 0,
    // 0, 0 gives v = 0.012, about 0.112 after the sRGB curve, and byte 29.
    v = std::clamp(v, 0.0, 1.0);
    v = r.lift + (1 - r.lift) * v;
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return v < 0 ? 0 : int(std::min(v, 1.0) * 255 + 0.5);
}

// Sets PSX_SCREEN for one scope. The destructor removes the variable instead of restoring an
// earlier value, so scopes must not be nested.
struct ScreenEnv {
    explicit ScreenEnv(const char* v) { setenv("PSX_SCREEN", v, 1); }
    ~ScreenEnv() { unsetenv("PSX_SCREEN"); }
};

DisplayGeometry display(int x, int y, int depth24) {
    DisplayGeometry g{};
    g.display_x = x;
    g.display_y = y;
    g.depth24 = depth24;
    return g;
}

}  // namespace

TEST(ColorProfile, TablesMatchAnIndependentComputation) {
    struct Case {
        int profile;
        double strength;
        int wide;
        double gamma;
    };
    static const Case cases[] = {
        {1, -1.0, 0, 2.4},   // crt default strength: gamma 2.4
        {2, -1.0, 0, 2.5},   // composite default: gamma 2.5
        {3, -1.0, 0, 2.35},
        {1, 0.5, 1, 2.6},    // Display P3 output
        {2, 3.0, 0, 2.8},    // strength capped at 1
    };
    for (const Case& c : cases) {
        ColorProfileParams p{c.profile, c.strength, c.wide};
        ColorProfileLut* t = color_profile_lut_build(&p);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_profile_lut_is_identity(t), 0);
        Ref r = reference(c.profile, c.wide, c.gamma);
        int worst = 0;
        for (int i = 0; i < 32768; i++) {
            const int ch[3] = {i & 0x1F, (i >> 5) & 0x1F, (i >> 10) & 0x1F};
            uint8_t rgb[3];
            // Bit 15 is set here but left out of the reference, so it must not change the colour.
            color_profile_lut_lookup(t, uint16_t(i | 0x8000), &rgb[0], &rgb[1], &rgb[2]);
            for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(rgb[k] - ref_byte(r, ch, k)));
        }
        EXPECT_LE(worst, 1) << "profile " << c.profile << " strength " << c.strength;
        color_profile_lut_free(t);
    }
    // Null parameters give the raw table. 0x7C1F is red 31, green 0, blue 31, and the lookup
    // widens 31 to 255, not 248.
    ColorProfileLut* raw = color_profile_lut_build(nullptr);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(color_profile_lut_is_identity(raw), 1);
    uint8_t r, g, b;
    color_profile_lut_lookup(raw, 0x7C1F, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 255);
    color_profile_lut_free(raw);
    EXPECT_EQ(color_profile_lut_is_identity(nullptr), 0);
}

// Names match exactly, so upper case and a trailing space are refused. p starts at -1 and must
// still be -1 after a failed parse.
TEST(ColorProfile, ParseNames) {
    struct Case {
        const char* name;
        int32_t ok, profile;
    };
    static const Case cases[] = {{"raw", 1, 0},       {"crt", 1, 1},  {"composite", 1, 2},
                                 {"trinitron", 1, 3}, {"CRT", 0, -1}, {"crt ", 0, -1},
                                 {"", 0, -1}};
    for (const Case& c : cases) {
        int32_t p = -1;
        EXPECT_EQ(color_profile_parse(c.name, &p), c.ok) << c.name;
        EXPECT_EQ(p, c.profile) << c.name;
    }
    int32_t p = -1;
    EXPECT_EQ(color_profile_parse(nullptr, &p), 0);
    EXPECT_EQ(color_profile_parse("crt", nullptr), 0);
}

TEST(ColorProfile, SamplerProfiles) {
    gpu_test_power_on();
    color_profile_reset();
    unsetenv("PSX_SCREEN");
    gpu_vram_image()[10 * VRAM_WIDTH + 20] = 0x7FFF;
    const DisplayGeometry g = display(16, 8, 0);
    ColorProfileParams crt{1, -1.0, 0};
    ColorProfileLut* t = color_profile_lut_build(&crt);
    uint8_t cr, cg, cb;
    color_profile_lut_lookup(t, 0x7FFF, &cr, &cg, &cb);
    color_profile_lut_free(t);
    const uint32_t crt_white = 0xFF000000u | uint32_t(cr) << 16 | uint32_t(cg) << 8 | cb;
    // If both whites were equal, the checks below could not tell which profile was in use.
    ASSERT_NE(crt_white, 0xFFF8F8F8u);

    gpu_set_color_profile(7);   // out of range: raw
    EXPECT_EQ(gpu_sample_display_pixel(&g, 4, 2), 0xFFF8F8F8u);   // no replication: 248
    soft_init(gpu_vram_image());
    uint32_t soft = 0;
    soft_render_display(&soft, 4, 20, 10, 1, 1);
    EXPECT_EQ(soft, 0xFFFFFFFFu);                                  // the readout gives 255

    gpu_set_color_profile(1);
    EXPECT_EQ(gpu_sample_display_pixel(&g, 4, 2), crt_white);
    {
        ScreenEnv env("CRT");   // not a name: the selection (raw) stands
        gpu_set_color_profile(0);
        EXPECT_EQ(gpu_sample_display_pixel(&g, 4, 2), 0xFFF8F8F8u);
    }
    {
        ScreenEnv env("crt");   // read again at the rebuild after a change
        gpu_set_color_profile(3);
        EXPECT_EQ(gpu_sample_display_pixel(&g, 4, 2), crt_white);
    }
    // The guard's scope has ended, so the selection counts again, and a negative number falls back
    // to raw.
    gpu_set_color_profile(-2);
    EXPECT_EQ(gpu_sample_display_pixel(&g, 4, 2), 0xFFF8F8F8u);
    color_profile_reset();
}

// A VRAM line is 1024 halfwords, or 2048 bytes, and a pixel takes three bytes. From display_x 1020
// the bytes start at 2040, so pixels 0 and 1 fit; pixel 2 would need bytes 2046 to 2048, one past
// the line, and reads as black.
TEST(ColorProfile, TwentyFourBitEdges) {
    gpu_test_power_on();
    color_profile_reset();
    uint16_t* line = gpu_vram_image() + 5 * VRAM_WIDTH;
    for (int i = 1016; i < 1024; i++) line[i] = uint16_t((2 * i + 1) << 8 | (2 * i & 0xFF));   // byte c holds c & 0xFF
    DisplayGeometry g = display(1020, 5, 1);
    uint8_t r, gr, b;
    gpu_sample_display_rgb_vram(&g, 1, 0, &r, &gr, &b);   // offset 2043
    EXPECT_EQ(r, 2043 & 0xFF);
    EXPECT_EQ(gr, 2044 & 0xFF);
    EXPECT_EQ(b, 2045 & 0xFF);
    gpu_sample_display_rgb_vram(&g, 2, 0, &r, &gr, &b);   // offset 2046: black
    EXPECT_EQ(r | gr | b, 0);

    uint32_t row[4];
    gpu_read_display24_row(&g, 0, row, 4);
    EXPECT_EQ(row[0], 0xFF000000u | uint32_t(2040 & 0xFF) << 16 | uint32_t(2041 & 0xFF) << 8 | (2042 & 0xFF));
    EXPECT_EQ(row[1], 0xFF000000u | uint32_t(2043 & 0xFF) << 16 | uint32_t(2044 & 0xFF) << 8 | (2045 & 0xFF));
    EXPECT_EQ(row[2], 0xFF000000u);
    EXPECT_EQ(row[3], 0xFF000000u);
    g.display_x = 1023;   // s = 2046: nothing to read
    // The filler differs from black, so the loop below catches an entry that the reader left
    // unwritten.
    std::vector<uint32_t> all(320, 0x12345678);
    gpu_read_display24_row(&g, 0, all.data(), 320);
    for (uint32_t p : all) EXPECT_EQ(p, 0xFF000000u);
}
