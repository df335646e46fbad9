/*
 * Checks how VRAM, the scaled shadow and the wide surfaces are read out as 32-bit pictures, and
 * how wide surfaces are created, drawn into, cleared and dropped. A draw goes to VRAM and also to
 * the current wide surface if there is one, so the order is soft_test_begin, then the wide mode,
 * then a surface for a buffer's key, then the draws. Surface columns count from the left margin,
 * so x in a buffer lands at (x - key + margin) times the scale.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_rect_line.h"
#include "runtime/gpu/soft_transfer.h"
#include "runtime/gpu/soft_triangle.h"
#include "soft_setup.h"

namespace {

TEST(SoftDisplay, ReadoutWidensChannelsAndDropsTheMaskBit) {
    soft_test_begin();
    uint16_t* v = soft_test_vram();
    v[0] = 0x7FFF;
    v[1] = 0x8000;
    // Red is in the low five bits, so this is red 1, green 16, blue 31. A channel c widens to c <<
    // 3 | c >> 2, which for 16 is 128 + 4.
    v[2] = 0x0001 | 0x10 << 5 | 0x1F << 10;
    v[1023] = 0x001F;
    uint32_t out[2][4] = {};
    // The pitch is in bytes, 4 pixels of 4 bytes, and the result is the number of pixels written,
    // 4 x 2.
    EXPECT_EQ(soft_render_display(&out[0][0], 16, 1023, 0, 4, 2), 8);
    EXPECT_EQ(out[0][0], 0xFFFF0000u);                  // wraps from column 1023 to 0
    EXPECT_EQ(out[0][1], 0xFFFFFFFFu);
    EXPECT_EQ(out[0][2], 0xFF000000u);
    EXPECT_EQ(out[0][3], 0xFF0884FFu);                  // 1 -> 8, 16 -> 132, 31 -> 255
    EXPECT_EQ(out[1][1], 0xFF000000u);
    EXPECT_EQ(soft_render_display(&out[0][0], 16, 0, 0, 0, 2), 0);
}

TEST(SoftDisplay, HiresReadoutComesFromTheShadow) {
    soft_test_begin(2);
    // At scale 2 this one pixel covers shadow columns 2..3 and rows 0..1, so column 1 and row 2 of
    // the readout stay black.
    soft_draw_rect_flat(1, 0, 1, 1, 0x001F);
    uint32_t out[4][4] = {};
    EXPECT_EQ(soft_render_display_hires(&out[0][0], 16, 0, 0, 2, 2), 16);
    EXPECT_EQ(out[0][1], 0xFF000000u);
    EXPECT_EQ(out[0][2], 0xFFFF0000u);
    EXPECT_EQ(out[1][3], 0xFFFF0000u);
    EXPECT_EQ(out[2][2], 0xFF000000u);
    // Without a shadow it is the 1x readout.
    soft_test_begin(1);
    soft_draw_rect_flat(1, 0, 1, 1, 0x001F);
    EXPECT_EQ(soft_render_display_hires(&out[0][0], 16, 0, 0, 2, 1), 2);
    EXPECT_EQ(out[0][1], 0xFFFF0000u);
}

TEST(SoftWide, ModeChangesKeepOrDropSurfaces) {
    soft_test_begin();
    soft_set_wide_mode(428, 54);
    uint16_t* a = soft_add_wide_surface(0);
    ASSERT_NE(a, nullptr);
    // Only the margin changes, so the same buffer stays in use. A new width changes the row
    // length, and that is why 480 below drops it.
    soft_set_wide_mode(428, 60);
    EXPECT_EQ(soft_state.wide_margin, 60);
    EXPECT_EQ(soft_state.wide_buffers[0], a);
    EXPECT_EQ(soft_state.wide_current, a);
    soft_set_wide_mode(480, 80);
    EXPECT_EQ(soft_state.wide_buffers[0], nullptr);
    EXPECT_EQ(soft_state.wide_current, nullptr);
    // Width 0 turns the mode off and forces the margin to 0, whatever margin was passed.
    soft_set_wide_mode(0, 5);
    EXPECT_EQ(soft_state.wide_width, 0);
    EXPECT_EQ(soft_state.wide_margin, 0);
    EXPECT_EQ(soft_add_wide_surface(0), nullptr);        // no width, no surface
}

TEST(SoftWide, AFifthKeyGetsNoSurfaceAndDrawsSkipTheWidePass) {
    soft_test_begin();
    soft_set_wide_mode(428, 54);
    for (int key : {0, 320, 640, 256}) ASSERT_NE(soft_add_wide_surface(key), nullptr) << key;
    EXPECT_EQ(soft_add_wide_surface(0), soft_state.wide_buffers[0]);   // found again
    // With the four slots taken the key is still recorded as wide_key, but the draw below reaches
    // none of the existing surfaces.
    EXPECT_EQ(soft_add_wide_surface(512), nullptr);
    EXPECT_EQ(soft_state.wide_key, 512);
    soft_draw_rect_flat(512, 0, 16, 16, 0x7FFF);       // VRAM pass only
    EXPECT_EQ(vram_px(512, 0), 0x7FFF);
    for (int i = 0; i < 4; i++)
        for (int p = 0; p < 428 * 16; p++) ASSERT_EQ(soft_state.wide_buffers[i][p], 0);
    soft_wide_reset();
    EXPECT_EQ(soft_state.wide_current, nullptr);
    EXPECT_NE(soft_state.wide_buffers[3], nullptr);      // the surfaces stay
}

// Columns of surface row y holding a non-zero pixel, as a first..last range.
std::pair<int, int> lit_columns(const uint16_t* surface, int width, int y) {
    // An unlit row returns -1 for both ends. Gaps between the first and last lit column are not
    // noticed.
    int first = -1, last = -1;
    for (int x = 0; x < width; x++)
        if (surface[y * width + x]) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

TEST(SoftWide, DrawsLandShiftedByTheMargin) {
    soft_test_begin();
    soft_set_wide_mode(428, 54);
    const uint16_t* s = soft_add_wide_surface(0);
    ASSERT_NE(s, nullptr);
    soft_draw_rect_flat(0, 0, 320, 1, 0x7FFF);          // the buffer's whole 4:3 width
    EXPECT_EQ(lit_columns(s, 428, 0), std::make_pair(0, 427));
    // A narrower rectangle keeps its size and is only moved: 10 + 54 = 64, and 100 pixels end at
    // 163. The full-width one above was widened to the surface's edges instead of ending at 373.
    soft_draw_rect_flat(10, 1, 100, 1, 0x7FFF);
    EXPECT_EQ(lit_columns(s, 428, 1), std::make_pair(64, 163));
    // -30 + 54 = 24. The right edge at 0 is exclusive, so the last column is 53 and VRAM column 0
    // stays empty.
    soft_draw_triangle_flat(-30, 2, 0, 2, -30, 3, 0x7FFF);   // left of the 4:3 area
    EXPECT_EQ(lit_columns(s, 428, 2), std::make_pair(24, 53));
    EXPECT_EQ(vram_px(0, 2), 0);
    // A buffer at x 320 with its own key maps its own 4:3 area to the same place.
    const uint16_t* t = soft_add_wide_surface(320);
    // The key is taken off before the margin is added: 330 - 320 + 54 = 64.
    soft_draw_rect_flat(330, 0, 100, 1, 0x7FFF);
    EXPECT_EQ(lit_columns(t, 428, 0), std::make_pair(64, 163));
}

TEST(SoftWide, DisplayWindowShiftsAndClips) {
    soft_test_begin(2);
    soft_set_wide_mode(428, 54);
    const uint16_t* s = soft_add_wide_surface(0);
    soft_set_wide_display(1, 6, 20, 30);
    EXPECT_EQ(soft_state.wide_offset, 6);
    // The limits are doubled by the scale, to columns 40 and 2 x 398 - 1 = 795. The rectangle
    // overruns both, so the offset of 6 cannot show in the range and is checked through its field.
    soft_draw_rect_flat(-100, 0, 600, 1, 0x7FFF);       // whole width, cut to the window
    EXPECT_EQ(lit_columns(s, 856, 0), std::make_pair(40, 2 * (428 - 30) - 1));
    // Switching the window off zeroes the offset and both limits, even though non-zero values are
    // passed along.
    soft_set_wide_display(0, 6, 20, 30);
    EXPECT_EQ(soft_state.wide_offset, 0);
    EXPECT_EQ(soft_state.wide_clip_left, 0);
    EXPECT_EQ(soft_state.wide_clip_right, 0);
}

TEST(SoftWide, BackdropStretchFactorAndCentre) {
    soft_test_begin();
    soft_set_wide_mode(428, 54);
    soft_add_wide_surface(0);
    // 428 / 320 = 1.3375 around key + 160.
    EXPECT_EQ(soft_wide_stretch_x(160), 160);
    // (0 - 160) x 1.3375 = -214, and -214 + 160 = -54, so the stretched backdrop begins exactly at
    // the surface's left edge.
    EXPECT_EQ(soft_wide_stretch_x(0), -54);
    EXPECT_EQ(soft_wide_stretch_x(320), 374);
    EXPECT_EQ(soft_wide_stretch_x(170), 173);             // 160 + 13.375
    // A percentage set here replaces the factor taken from the widths: -160 x 1.5 + 160 = -80.
    backdrop_stretch_pct = 150;
    EXPECT_EQ(soft_wide_stretch_x(0), -80);
    soft_add_wide_surface(320);
    EXPECT_EQ(soft_wide_stretch_x(480), 480);
    // 241.5 becomes 242 while 173.375 above became 173: results go to the nearest column.
    EXPECT_EQ(soft_wide_stretch_x(321), 242);             // (321 - 480) x 1.5 + 480 = 241.5
    // The packet classifier says world geometry, so draws are not stretched.
    EXPECT_FALSE(soft_wide_stretch_active());
}

TEST(SoftWide, FillMarginsReadoutAndDump) {
    soft_test_begin(2);
    soft_set_wide_mode(428, 54);
    soft_wide_fill(0, 10, 2, 0x001F);                    // creates the surface
    const uint16_t* s = soft_state.wide_buffers[0];
    ASSERT_NE(s, nullptr);
    // Rows 10 and 11 become surface rows 20..23 at scale 2, so 19 and 24 have to stay dark.
    EXPECT_EQ(lit_columns(s, 856, 20), std::make_pair(0, 855));
    EXPECT_EQ(lit_columns(s, 856, 23), std::make_pair(0, 855));
    EXPECT_EQ(lit_columns(s, 856, 24).first, -1);
    EXPECT_EQ(lit_columns(s, 856, 19).first, -1);
    // The last argument picks sides as bits, 1 for left and 2 for right. A margin is 54 x 2 = 108
    // columns, so the right one starts at 748. Both calls cover rows 20 and 21, which is why row
    // 21 ends up cut on both sides.
    soft_wide_clear_margins(0, 10, 1, 0, 1);
    EXPECT_EQ(lit_columns(s, 856, 20), std::make_pair(108, 855));
    soft_wide_clear_margins(0, 10, 1, 0, 2);
    EXPECT_EQ(lit_columns(s, 856, 21), std::make_pair(108, 747));
    // The width is unchanged, so the surface is kept and s still points at it.
    soft_set_wide_mode(428, 0);
    soft_wide_clear_margins(0, 11, 1, 0, 3);              // no margin: nothing
    EXPECT_EQ(lit_columns(s, 856, 22), std::make_pair(0, 855));
    // Readout clamps rows beyond the surface; unknown keys give nothing.
    std::vector<uint32_t> out(856 * 4);
    // Start row 511 and height 2 ask for surface rows 1022..1025, two of them past the end, yet
    // all four are counted as written.
    EXPECT_EQ(soft_render_wide_display(out.data(), 856 * 4, 0, 511, 2), 856 * 4);
    EXPECT_EQ(soft_render_wide_display(out.data(), 856 * 4, 64, 0, 2), 0);
    EXPECT_EQ(soft_render_wide_display(out.data(), 856 * 4, 0, 11, 1), 856 * 2);
    EXPECT_EQ(out[0], 0xFFFF0000u);
    std::vector<uint32_t> dump(856 * 1024);
    int w = 0, h = 0;
    // A buffer one pixel too small gets a result of 0, not a partial count.
    EXPECT_EQ(soft_wide_dump_full(dump.data(), int(dump.size()) - 1, &w, &h, 0), 0);
    EXPECT_EQ(soft_wide_dump_full(dump.data(), int(dump.size()), &w, &h, 0), 856 * 1024);
    EXPECT_EQ(w, 856);
    EXPECT_EQ(h, 1024);
    // Row 22 was filled, and no clear touched its left margin.
    EXPECT_EQ(dump[22 * 856], 0xFFFF0000u);
    EXPECT_EQ(soft_wide_dump_full(dump.data(), int(dump.size()), nullptr, nullptr, 0), 856 * 1024);
}

TEST(SoftWide, Tile16DrawsIntoTheCurrentSurface) {
    soft_test_begin();
    soft_set_wide_mode(428, 54);
    const uint16_t* s = soft_add_wide_surface(0);
    // These are the tile's texels: page 0x108 is the 15-bit page at x 8 x 64 = 512.
    for (int x = 0; x < 16; x++) soft_test_vram()[512 + x] = 0x001F;
    // At x -40 the tile lies wholly in the left margin: -40 + 54 = 14, and 16 pixels end at 29.
    // The colour 0x80 is stored as 128 >> 3 = 16.
    soft_wide_draw_tile16(0, -40, 0, 0, 0, 0, 0, 0x108, 0x808080, 0, 0, 0);
    EXPECT_EQ(lit_columns(s, 428, 0), std::make_pair(14, 29));
    EXPECT_EQ(soft_state.mod_r, 16);
    EXPECT_EQ(vram_px(0, 0), 0);
}

}  // namespace
