// Head-set eye poses to render-pass view records.
#include <gtest/gtest.h>

#include <cmath>

#include "render/placeholders/xr_view.h"

namespace {

// Feeds pairs of eye poses to xr_eye_pass_view and compares the fixed-point view record with
// values worked out by hand, then feeds it inputs that must be refused. The record holds eye B's
// pose as seen from eye A, with the y and z axes flipped, plus a projection built from the
// tangents of the field of view. Rotations use 4096 for 1.0 and projections use 16.16 fixed point.
// This constant is the sine and cosine of 45 degrees, the half angle that a quaternion for a
// 90-degree turn needs.
const double H = std::sqrt(0.5);

TEST(XrView, EyePosesGiveTheViewRecords) {
    const double q45 = M_PI / 4;
    struct Case {
        XrPose a, b;
        // The field of view is left, right, up, down in radians. In the third row the horizontal
        // tangents span 0.5463 + 0.3093 = 0.8556, so the x scale is 200 / 0.8556 = 233.74 pixels,
        // or about 15318614 in 16.16. The wider left side moves the centre right by 200 x 0.2370 /
        // (2 x 0.8556) = 27.69 pixels.
        double pa[3], pb[3], fov[4], scale;
        uint32_t w, h;
        int32_t rotation[9], translation[3], proj[4];
    } cases[] = {
        // Level eyes 64 mm apart, 90-degree symmetric field of view.
        {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0}, {0.064, 0, 0}, {-q45, q45, q45, -q45}, 1000, 320, 240,
         {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {64, 0, 0}, {160 << 16, 120 << 16, 0, 0}},
        // Eye B turned 90 degrees about y, one unit ahead along z.
        {{0, 0, 0, 1}, {0, H, 0, H}, {0, 0, 0}, {0, 0, 1}, {-q45, q45, q45, -q45}, 100, 320, 240,
         {0, 0, -4096, 0, 4096, 0, 4096, 0, 0}, {0, 0, -100}, {160 << 16, 120 << 16, 0, 0}},
        // Eye A turned 90 degrees about z; an asymmetric field of view.
        {{0, 0, H, H}, {0, 0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {-0.5, 0.3, 0.4, -0.6}, 10, 200, 100,
         {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, {0, 10, 0}, {15318614, 5920519, 1814997, -773645}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        PassViewRecord r{};
        ASSERT_EQ(xr_eye_pass_view(c.a, c.pa, c.b, c.pb, c.fov, c.scale, c.w, c.h, &r), 1) << "row " << i;
        EXPECT_EQ(r.size, 76u);
        EXPECT_EQ(r.enable, 1u);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(r.rotation[k], c.rotation[k]) << "row " << i << " rotation " << k;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(r.translation[k], c.translation[k]) << "row " << i << " t " << k;
        const int32_t got[4] = {r.proj_scale_x, r.proj_scale_y, r.proj_offset_x, r.proj_offset_y};
        // A difference of 1 is 1/65536 of a pixel, which leaves room for rounding; the rotation
        // and translation must match exactly.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.proj[k], 1) << "row " << i << " projection " << k;
    }
}

TEST(XrView, ChecksRefuseTheRecord) {
    const XrPose id{0, 0, 0, 1};
    const double p0[3] = {0, 0, 0}, p1[3] = {0.1, 0, 0};
    const double fov[4] = {-0.5, 0.5, 0.5, -0.5};
    PassViewRecord r{};
    // Pose B stays the identity and pose A's position stays zero, so a row needs only B's x
    // position, and each row breaks a single check. In the last row 2.0 x 40000 gives the
    // translation of 80,000.
    struct Case {
        XrPose a;
        double fov[4], pb0, scale;
        uint32_t w, h;
        const char* what;
    } cases[] = {
        {id, {-0.02, 0.02, 0.5, -0.5}, 0.1, 1, 320, 240, "tangents 0.04 apart"},
        {id, {-0.5, 0.5, 0.0249, -0.0249}, 0.1, 1, 320, 240, "vertical tangents 0.0498 apart"},
        {id, {-1.56, 0.5, 0.5, -0.5}, 0.1, 1, 320, 240, "angle of 1.56"},
        {{0, 0, 0, 0.6}, {-0.5, 0.5, 0.5, -0.5}, 0.1, 1, 320, 240, "squared norm 0.36"},
        {id, {-0.5, 0.5, 0.5, -0.5}, NAN, 1, 320, 240, "position not finite"},
        {id, {-0.5, 0.5, 0.5, -0.5}, 0.1, 0.5, 320, 240, "scale below 1"},
        {id, {-0.5, 0.5, 0.5, -0.5}, 0.1, 1, 1025, 240, "width"},
        {id, {-0.5, 0.5, 0.5, -0.5}, 0.1, 1, 320, 0, "height"},
        {id, {-0.5, 0.5, 0.5, -0.5}, 2.0, 40000, 320, 240, "translation of 80,000"},
    };
    for (const Case& c : cases) {
        const double pb[3] = {c.pb0, 0, 0};
        EXPECT_EQ(xr_eye_pass_view(c.a, p0, id, pb, c.fov, c.scale, c.w, c.h, &r), 0) << c.what;
    }
    const double fov_ok[4] = {-0.03, 0.03, 0.5, -0.5};   // tangents 0.06 apart
    EXPECT_EQ(xr_eye_pass_view(id, p0, id, p1, fov_ok, 1, 320, 240, &r), 1);
    EXPECT_EQ(xr_eye_pass_view(id, p0, id, p1, fov, 1, 320, 240, &r), 1);
    double m[9], t[3];
    EXPECT_TRUE(xr_eye_relative_pose(id, p1, id, p0, 100, m, t));
    // With both rotations the identity, the result is the first position minus the second, scaled:
    // (0.1 - 0) x 100 = 10. The scale of 0.5 below is refused here as well.
    EXPECT_DOUBLE_EQ(t[0], 10);
    EXPECT_FALSE(xr_eye_relative_pose(id, p1, id, p0, 0.5, m, t));
}

}  // namespace
