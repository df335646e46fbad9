// Fixed-point matrix interpolation: slerp of rotations, its give-ups, reflections, the linear
// fallback for matrices that are not rotations, and the rounding of every result.
#include <gtest/gtest.h>

#include <cmath>

#include "render/present/gte_matrix_interp.h"

namespace {

// A rotation about the z axis by deg degrees, in 4.12.
void rot_z(double deg, int16_t* m) {
    const double r = deg * M_PI / 180.0, c = std::cos(r) * 4096, s = std::sin(r) * 4096;
    const double v[9] = {c, -s, 0, s, c, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) m[i] = int16_t(std::lround(v[i]));
}

void expect_near(const int16_t* got, const int16_t* want, int tol, const char* what) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " element " << i;
}

TEST(GteMatrixInterp, SlerpOfARotationWithItselfReturnsIt) {
    for (double deg : {0.0, 30.0, 179.0}) {
        int16_t a[9], out[9];
        rot_z(deg, a);
        EXPECT_EQ(gte_slerp(a, a, 0.37, 1.2, out), 1) << deg;
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], a[i]) << deg << " element " << i;
    }
}

TEST(GteMatrixInterp, RotationsTooFarApartGiveUpAndReturnTheSecond) {
    int16_t a[9], b[9], out[9], half[9];
    rot_z(0, a);
    rot_z(90, b);
    EXPECT_EQ(gte_slerp(a, b, 0.5, 1.2, out), 0);   // 2 x 45 degrees = 1.571 rad > 1.2
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], b[i]);
    // Without a positive limit the limit is pi: the same pair interpolates to 45 degrees.
    EXPECT_EQ(gte_slerp(a, b, 0.5, 0, out), 1);
    rot_z(45, half);
    expect_near(out, half, 1, "45 degrees");
}

TEST(GteMatrixInterp, ReflectionsArePairedOnlyWithReflections) {
    int16_t a[9], b[9], out[9], half[9];
    rot_z(10, a);
    rot_z(30, b);
    int16_t ra[9], rb[9];
    std::copy(a, a + 9, ra);
    std::copy(b, b + 9, rb);
    ra[8] = -4096;   // third row negated: determinant below zero
    rb[8] = -4096;
    EXPECT_EQ(gte_slerp(ra, b, 0.5, 1.2, out), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], b[i]);
    EXPECT_EQ(gte_slerp(ra, rb, 0.5, 1.2, out), 1);
    EXPECT_LT(gte_matrix_determinant(out), 0);
    rot_z(20, half);
    half[8] = -4096;
    expect_near(out, half, 1, "reflected 20 degrees");
    int16_t ua[9], ub[9];
    EXPECT_EQ(gte_matrix_unreflect(ra, rb, ua, ub), 2);
    EXPECT_EQ(gte_matrix_unreflect(a, rb, ua, ub), 1);
    EXPECT_EQ(ua[8], a[8]);
    EXPECT_EQ(ub[8], 4096);
}

TEST(GteMatrixInterp, TheDeterminantNeedsSixtyFourBits) {
    const int16_t big[9] = {32767, 0, 0, 0, 32767, 0, 0, 0, 32767};
    EXPECT_EQ(gte_matrix_determinant(big), int64_t(32767) * 32767 * 32767);
    const int16_t flipped[9] = {-32768, 0, 0, 0, 32767, 0, 0, 0, 32767};
    EXPECT_EQ(gte_matrix_determinant(flipped), -int64_t(32768) * 32767 * 32767);
    int16_t ua[9], ub[9];
    EXPECT_EQ(gte_matrix_unreflect(big, flipped, ua, ub), 1);
    EXPECT_EQ(ub[6], 0);
    EXPECT_EQ(ub[8], -32767);
}

TEST(GteMatrixInterp, HalvesRoundAwayFromZero) {
    // Matrices that are not rotations interpolate element by element; translations linearly.
    struct Case {
        int16_t a, b;
        int32_t ta, tb;
        int16_t want;
        int32_t want_t;
    } cases[] = {
        {0, 1, 0, 1, 1, 1},   {0, -1, 0, -1, -1, -1}, {0, 3, 0, 5, 2, 3},
        {0, -3, 0, -5, -2, -3}, {10, 11, 100, 101, 11, 101}, {-10, -11, -100, -101, -11, -101},
    };
    for (const Case& c : cases) {
        GteMatrix a{}, b{}, out{};
        for (int i = 0; i < 9; ++i) a.m[i] = c.a, b.m[i] = c.b;
        for (int i = 0; i < 3; ++i) a.t[i] = c.ta, b.t[i] = c.tb;
        ASSERT_EQ(gte_matrix_interpolate(a, b, 0.5, 1.2, &out), 1) << c.a << "->" << c.b;
        EXPECT_EQ(out.m[4], c.want) << c.a << "->" << c.b;
        EXPECT_EQ(out.t[2], c.want_t) << c.ta << "->" << c.tb;
    }
    // Elements more than 4,096 apart give up: b as it is, translation included.
    GteMatrix a{}, b{}, out{};
    b.m[0] = 4097;
    b.t[0] = 77;
    EXPECT_EQ(gte_matrix_interpolate(a, b, 0.5, 1.2, &out), 0);
    EXPECT_EQ(out.m[0], 4097);
    EXPECT_EQ(out.t[0], 77);
}

TEST(GteMatrixInterp, RotationTestAndQuaternion) {
    int16_t r[9];
    rot_z(90, r);
    EXPECT_EQ(gte_matrix_is_rotation(r), 1);
    const GteQuat q = gte_matrix_to_quat(r);
    EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-3);
    EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-3);
    r[0] = 4096 + 200;   // first row too long
    EXPECT_EQ(gte_matrix_is_rotation(r), 0);
    const int16_t skew[9] = {4096, 0, 0, 200, 4091, 0, 0, 0, 4096};   // rows 0 and 1 not orthogonal
    EXPECT_EQ(gte_matrix_is_rotation(skew), 0);
}

}  // namespace
