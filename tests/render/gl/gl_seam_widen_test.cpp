// Seam widening geometry: edges pushed outward by the width, mitred corners, weights of the moved
// corners, and the widths the seam settings give.
#include <gtest/gtest.h>

#include "render/gl/gl_seam_widen.h"

namespace {

TEST(GlSeamWiden, EdgesMoveOutwardByTheWidthWithMitredCorners) {
    // Both windings of the same right triangle give the same corners.
    const float xs[2][3] = {{0, 10, 0}, {0, 0, 10}}, ys[2][3] = {{0, 0, 10}, {0, 10, 0}};
    for (int k = 0; k < 2; k++) {
        SeamWidening w;
        ASSERT_TRUE(pgxp_seam_widen(xs[k], ys[k], 1.0f, &w)) << "winding " << k;
        EXPECT_NEAR(w.x[0], -1.0f, 1e-4) << "winding " << k;
        EXPECT_NEAR(w.y[0], -1.0f, 1e-4) << "winding " << k;
        const int far = k == 0 ? 1 : 2;   // the corner at (10, 0)
        EXPECT_NEAR(w.x[far], 10.0f + 1.0f + 1.41421356f, 1e-3) << "winding " << k;
        EXPECT_NEAR(w.y[far], -1.0f, 1e-4) << "winding " << k;
        // The right-angle corner's weights put it outside the old triangle.
        EXPECT_NEAR(w.bary[0][0], 1.2f, 1e-4);
        const float colour[3] = {0.0f, 10.0f, 20.0f};
        float out = 0.0f;
        pgxp_seam_reinterpolate(w.bary[0], colour, 1, 1, nullptr, &out);
        EXPECT_NEAR(out, -3.0f, 1e-4);
    }
}

TEST(GlSeamWiden, DegenerateTrianglesAndZeroWidthAreLeftAlone) {
    const float x[3] = {0, 10, 20}, y[3] = {0, 0, 0};
    SeamWidening w;
    EXPECT_FALSE(pgxp_seam_widen(x, y, 1.0f, &w));
    EXPECT_EQ(w.x[2], 20.0f);
    const float x2[3] = {0, 10, 0}, y2[3] = {0, 0, 10};
    EXPECT_FALSE(pgxp_seam_widen(x2, y2, 0.0f, &w));
}

TEST(GlSeamWiden, WidthPerSettingAndScale) {
    struct Case { int seam, scale; float width; };
    const Case cases[] = {{1, 1, 0.0f}, {2, 1, 0.0f}, {2, 2, 0.5f}, {2, 8, 0.5f}, {1, 2, 0.5f}, {1, 4, 0.25f}, {0, 4, 0.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(pgxp_seam_width(c.seam, c.scale), c.width) << "seam " << c.seam << " scale " << c.scale;
}

}  // namespace
