/*
 * Checks the one shared state object that the setters write and the draws read: clamping,
 * splitting of packed words, and what a scale change or a new init keeps. Some setters hold back a
 * request instead of losing it, so a test reads the value in effect as well as the one it asked
 * for. All but the last test start from soft_test_begin, because the state outlives a test.
 */
#include <gtest/gtest.h>

#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_triangle.h"
#include "soft_setup.h"

namespace {

TEST(SoftRasterState, ScaleIsClampedAndOwnsTheShadow) {
    struct Case { int asked, scale; bool shadow; int width, height; };
    // Requests below 1 become 1, and 7 becomes 4. The shadow measures 1024 x 512 times the scale;
    // at scale 1 there is no buffer, yet the size fields still read 1024 x 512.
    const Case cases[] = {
        {0, 1, false, 1024, 512}, {1, 1, false, 1024, 512}, {-5, 1, false, 1024, 512},
        {2, 2, true, 2048, 1024}, {3, 3, true, 3072, 1536}, {7, 4, true, 4096, 2048},
    };
    for (const Case& c : cases) {
        // A fresh start for each case, so that none passes on a shadow left by the case before.
        soft_test_begin();
        EXPECT_EQ(soft_set_scale(c.asked), c.scale) << c.asked;
        EXPECT_EQ(soft_get_scale(), c.scale) << c.asked;
        EXPECT_EQ(soft_state.shadow != nullptr, c.shadow) << c.asked;
        EXPECT_EQ(soft_state.shadow_width, c.width) << c.asked;
        EXPECT_EQ(soft_state.shadow_height, c.height) << c.asked;
    }
}

TEST(SoftRasterState, NewScaleDropsWideSurfacesAndStartsBlack) {
    soft_test_begin(2);
    soft_set_wide_mode(428, 54);
    ASSERT_NE(soft_add_wide_surface(0), nullptr);
    // Lights (0, 0) in VRAM and the old shadow, so that black there afterwards proves the shadow
    // is new.
    soft_draw_triangle_flat(0, 0, 8, 0, 0, 8, 0x7FFF);
    // Surface rows are 428 times the scale long, so buffers made at scale 2 cannot serve at 3.
    soft_set_scale(3);
    EXPECT_EQ(soft_state.wide_current, nullptr);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(soft_state.wide_keys[i], -1);
        EXPECT_EQ(soft_state.wide_buffers[i], nullptr);
    }
    EXPECT_EQ(shadow_px(0, 0), 0);   // not filled from VRAM
    EXPECT_EQ(vram_px(0, 0), 0x7FFF);
}

TEST(SoftRasterState, DrawAreaIsClampedToVram) {
    soft_test_begin();
    // The edges are clamped one by one and not swapped: top 511 stays below bottom 0, which leaves
    // an empty area.
    soft_set_draw_area(-3, 600, 2000, -1);
    int l, t, r, b;
    soft_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 511);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 0);
}

TEST(SoftRasterState, CpuAuthoritativeModeRefusesFilterAndPreciseValues) {
    soft_test_begin();
    soft_set_cpu_auth(1);
    // The result is the filter in effect, not the one asked for; the request of 1 is remembered.
    EXPECT_EQ(soft_set_texture_filter(1), 0);
    EXPECT_EQ(soft_get_texture_filter(), 0);
    EXPECT_EQ(soft_set_cpu_auth(0), 1u);   // the request takes effect again
    EXPECT_EQ(soft_get_texture_filter(), 1);
    // Both are handed over while the mode is off, so the zero flags below come from the switch
    // itself.
    soft_set_precise_xy(1, 0, 0, 0, 0, 0, 0);
    soft_set_precise_depth(1, 1, 1, 1);
    EXPECT_EQ(soft_set_cpu_auth(1), 0u);
    EXPECT_EQ(soft_cpu_auth(), 1u);
    EXPECT_EQ(soft_state.precise_xy_valid, 0);
    EXPECT_EQ(soft_state.precise_depth_valid, 0);
    // Weights still count, also in this mode.
    soft_set_precise_depth(1, 0.5f, 1, 1);
    // The call made with the mode off counted one and this one makes two, although its values were
    // refused.
    EXPECT_EQ(soft_state.perspective_triangles, 2);
    EXPECT_EQ(soft_state.precise_depth_valid, 0);
}

TEST(SoftRasterState, PreciseDepthNeedsThreePositiveWeights) {
    soft_test_begin();
    // One weight of 0 refuses all three, and so does a first argument of 0 with usable weights.
    // Neither refusal is counted.
    soft_set_precise_depth(1, 0.5f, 0.0f, 1.0f);
    EXPECT_EQ(soft_state.precise_depth_valid, 0);
    EXPECT_EQ(soft_state.perspective_triangles, 0);
    soft_set_precise_depth(0, 0.5f, 0.5f, 1.0f);
    EXPECT_EQ(soft_state.precise_depth_valid, 0);
    EXPECT_EQ(soft_state.perspective_triangles, 0);
    soft_set_precise_depth(1, 0.5f, 0.5f, 1.0f);
    EXPECT_EQ(soft_state.precise_depth_valid, 1);
    EXPECT_EQ(soft_state.perspective_triangles, 1);
}

TEST(SoftRasterState, RegisterWordsAreSplitIntoFields) {
    soft_test_begin();
    soft_set_modulation_color(128, 128, 128, 0);
    EXPECT_EQ(soft_state.mod_r, 16);
    EXPECT_EQ(soft_state.mod_g, 16);
    EXPECT_EQ(soft_state.mod_b, 16);
    // The low three bits of each colour are dropped: 255 >> 3 = 31, 7 >> 3 = 0, 8 >> 3 = 1.
    soft_set_modulation_color(255, 7, 8, 1);
    EXPECT_EQ(soft_state.mod_r, 31);
    EXPECT_EQ(soft_state.mod_g, 0);
    EXPECT_EQ(soft_state.mod_b, 1);
    EXPECT_EQ(soft_state.raw_texture, 1);
    // Four five-bit fields, lowest first. Their values all differ, so a swapped pair would show.
    soft_set_texture_window(0x1F | 0x02 << 5 | 0x03 << 10 | 0x1E << 15);
    EXPECT_EQ(soft_state.tw_mask_x, 0x1F);
    EXPECT_EQ(soft_state.tw_mask_y, 0x02);
    EXPECT_EQ(soft_state.tw_offset_x, 0x03);
    EXPECT_EQ(soft_state.tw_offset_y, 0x1E);
    // Two bits of the mode are kept: 6 & 3 = 2.
    soft_set_blend(1, 6);
    EXPECT_EQ(soft_state.blend_mode, 2);
}

TEST(SoftRasterState, InitResetsDrawingStateButKeepsScale) {
    soft_test_begin(2);
    soft_set_blend(1, 3);
    soft_set_mask_bits(1, 1);
    soft_set_draw_area(5, 5, 9, 9);
    soft_set_texture_filter(1);
    // The values set above differ from those expected below, so a field that init passed over
    // would be caught.
    soft_init(soft_test_vram());
    EXPECT_EQ(soft_state.blend_on, 0);
    EXPECT_EQ(soft_state.mask_set, 0);
    EXPECT_EQ(soft_state.draw_right, 1023);
    EXPECT_EQ(soft_state.filter_effective, 0u);
    EXPECT_EQ(soft_get_scale(), 2);
    EXPECT_NE(soft_state.shadow, nullptr);
}

TEST(SoftRasterState, BackendTableIsTheSoftwareInstance) {
    EXPECT_STREQ(soft_backend_ops.name, "software");
    // The console's dither bit changes nothing in the software picture: the slot stays empty.
    EXPECT_EQ(soft_backend_ops.set_dither, nullptr);
    // Optional entries are null in this table, so a slot has to be tested before a call through
    // it.
    EXPECT_EQ(soft_backend_ops.set_precise_aux, nullptr);
    EXPECT_EQ(soft_backend_ops.hd_upload, nullptr);
    EXPECT_NE(soft_backend_ops.wide_dump_full, nullptr);
}

}  // namespace
