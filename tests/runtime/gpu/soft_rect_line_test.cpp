/*
 * Checks rectangles and lines against hand-worked pixels and against a literal reference model.
 * The fixed cases settle the edge rules; compare_rects then runs random rectangles through the
 * ref_ functions, which write to copies of VRAM and the shadow, and through the real draws, and
 * compares the buffers after each one. Both sides read the same soft_state, so the settings for a
 * rectangle have to be in place before either draws it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_pixel.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_rect_line.h"
#include "soft_reference.h"
#include "soft_setup.h"

namespace {

// A 15-bit page at x 512 whose texel (u, v) is u | (v & 15) << 10 | 0x4000 (never 0).
uint16_t coordinate_texel(int u, int v) { return uint16_t((u & 0xFF) | (v & 0x0F) << 10 | 0x4000); }

// Rows 16..31 repeat rows 0..15, since a texel keeps just four bits of v. A result therefore
// identifies its texel row only within 16 rows.
void coordinate_page() {
    uint16_t* v = soft_test_vram();
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 256; x++) v[y * 1024 + 512 + x] = coordinate_texel(x, y);
}

TEST(SoftRect, FlatRectangleClipsToTheDrawingArea) {
    soft_test_begin();
    soft_set_draw_area(2, 2, 5, 5);
    // Both limits of the area are inclusive, so pixel 5 is drawn and 6 is not. Row 2 is inside the
    // area but stays empty because the rectangle starts at row 3.
    soft_draw_rect_flat(0, 3, 10, 10, 0x7C00);
    EXPECT_EQ(vram_px(1, 3), 0);
    EXPECT_EQ(vram_px(2, 3), 0x7C00);
    EXPECT_EQ(vram_px(5, 5), 0x7C00);
    EXPECT_EQ(vram_px(6, 5), 0);
    EXPECT_EQ(vram_px(5, 6), 0);
    EXPECT_EQ(vram_px(3, 2), 0);
    soft_draw_rect_flat(3, 3, 0, 5, 0x001F);   // zero width draws nothing
    EXPECT_EQ(vram_px(3, 3), 0x7C00);
}

TEST(SoftRect, TexturedRectangleAtScale2CoversBlocksPerTexel) {
    soft_test_begin(2);
    coordinate_page();
    soft_draw_rect_textured(10, 20, 4, 3, 7, 2, 0, 0, 0x108);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) {
            uint16_t t = coordinate_texel(7 + j, 2 + i);
            EXPECT_EQ(vram_px(10 + j, 20 + i), t) << j << "," << i;
            // k walks the 2 x 2 block of one pixel: bit 0 is the column, bit 1 the row.
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(shadow_px(20 + 2 * j + (k & 1), 40 + 2 * i + (k >> 1)), t) << j << "," << i;
        }
    // The last pixel, 13, fills shadow columns 26 and 27, so 28 is the first one past the
    // rectangle.
    EXPECT_EQ(shadow_px(28, 40), 0);
}

TEST(SoftRect, StretchedRectangleSpreadsItsTexels) {
    soft_test_begin();
    coordinate_page();
    // u 0..16 over 32 pixels: each texel twice.
    soft_draw_rect_textured_ex(0, 0, 32, 1, 0, 0, 16, 0, 0, 0, 0x108);
    // u is j x 16 / 32 rounded down, so pixels 6 and 7 both read texel 3.
    for (int j = 0; j < 32; j++) EXPECT_EQ(vram_px(j, 0) & 0xFF, j / 2) << j;
    // Mirrored: u 31 down to 0.
    soft_draw_rect_textured_ex(0, 1, 32, 1, 31, 0, -1, 0, 0, 0, 0x108);
    // The end coordinate is exclusive in either direction. It has to be -1 for the last pixel to
    // read texel 0: 31 + j x (-1 - 31) / 32 = 31 - j.
    for (int j = 0; j < 32; j++) EXPECT_EQ(vram_px(j, 1) & 0xFF, 31 - j) << j;
    // Shrunk: u 0..96 over 32 pixels steps three texels a pixel.
    soft_draw_rect_textured_ex(0, 2, 32, 1, 0, 0, 96, 0, 0, 0, 0x108);
    for (int j = 0; j < 32; j++) EXPECT_EQ(vram_px(j, 2) & 0xFF, 3 * j) << j;
}

// Random textured rectangles (plain and stretched, filtered or not) against the literal model.
void compare_rects(int scale, uint64_t seed, int count) {
    soft_test_begin(scale);
    fill_vram_random(seed);
    RefRandom r{seed};
    // Copied once and then carried along, so each rectangle is drawn over, and may take texels
    // from, the results of those before it.
    std::vector<uint16_t> model(soft_test_vram(), soft_test_vram() + 1024 * 512);
    std::vector<uint16_t> model_shadow;
    if (soft_state.shadow)
        model_shadow.assign(soft_state.shadow, soft_state.shadow + size_t(soft_state.shadow_width) * soft_state.shadow_height);
    for (int i = 0; i < count; i++) {
        soft_set_blend(r.range(0, 2) == 0, r.range(0, 3));
        soft_set_mask_bits(r.range(0, 3) == 0, r.range(0, 3) == 0);
        soft_set_texture_window(r.range(0, 2) == 0 ? r.next() & 0xFFFFF : 0);
        soft_set_modulation_color(r.range(0, 255), r.range(0, 255), r.range(0, 255), r.range(0, 1));
        soft_set_texture_filter(r.range(0, 3) == 0);
        int ax = r.range(0, 100), ay = r.range(0, 100);
        soft_set_draw_area(ax, ay, ax + r.range(0, 200), ay + r.range(0, 200));
        const int x = r.range(-20, 200), y = r.range(-20, 200), w = r.range(1, 70), h = r.range(1, 70);
        // End coordinates run from -60 to 300, which brings in mirrored rectangles and ones that
        // leave the 0..255 texel range.
        const int u0 = r.range(0, 255), v0 = r.range(0, 255), u1 = r.range(-60, 300), v1 = r.range(-60, 300);
        // 0x19F keeps the page position in bits 0..4 and the colour depth in bits 7..8. Bits 5 and
        // 6, the blend mode in a page word, stay clear because the mode is set separately above.
        const int cx = r.range(0, 1023), cy = r.range(0, 511), page = int(r.next() & 0x19F);
        const bool ex = r.range(0, 1) == 1;
        RasterSurface vs = soft_vram_surface();
        // The descriptor keeps the live surface's settings and only its pixels are redirected, so
        // the model cannot write into the buffer it is compared with.
        vs.pixels = model.data();
        vs.marks_dirty = 0;
        RasterSurface ss = soft_shadow_surface();
        ss.pixels = model_shadow.data();
        const int n = soft_state.scale;
        // The bounds are set by the draw operation; set them here the same way for the model.
        SoftRasterState& st = soft_state;
        if (ex) {
            if (st.filter_effective) {
                // Finds the lowest and highest texel actually read. The end is exclusive, so it is
                // taken off on its own side: 0 to 16 gives 0..15, 31 to -1 gives 0..31, and equal
                // ends leave a single texel.
                auto lim = [](int a0, int a1, uint8_t* lo, uint8_t* hi) {
                    int l = std::min(a0, a1), h2 = std::max(a0, a1);
                    if (a1 > a0 && l < h2) h2--;
                    if (a1 < a0 && l < h2) l++;
                    tex_uv_limits_range(l, h2, lo, hi);
                };
                lim(u0, u1, &st.uv_min_u, &st.uv_max_u);
                lim(v0, v1, &st.uv_min_v, &st.uv_max_v);
            }
            ref_rect_textured_ex(vs, model.data(), x, y, w, h, u0, v0, u1, v1, cx, cy, page);
            // The shadow pass also takes its texels from the 1x model and has to come second:
            // where page and target overlap, the pass before has already changed them. Positions
            // and sizes are scaled, texel coordinates are not.
            if (n > 1) ref_rect_textured_ex(ss, model.data(), n * x, n * y, n * w, n * h, u0, v0, u1, v1, cx, cy, page);
            soft_draw_rect_textured_ex(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
        } else {
            if (st.filter_effective) {
                // A plain rectangle reads one texel per pixel, so its last texel is u0 + w - 1 and
                // is passed as an inclusive limit.
                tex_uv_limits_range(u0, u0 + w - 1, &st.uv_min_u, &st.uv_max_u);
                tex_uv_limits_range(v0, v0 + h - 1, &st.uv_min_v, &st.uv_max_v);
            }
            ref_rect_textured(vs, model.data(), x, y, w, h, u0, v0, cx, cy, page);
            if (n > 1) ref_rect_textured(ss, model.data(), n * x, n * y, n * w, n * h, u0, v0, cx, cy, page);
            soft_draw_rect_textured(x, y, w, h, u0, v0, cx, cy, page);
        }
        // Comparing all of VRAM also catches writes outside the rectangle. The run stops at the
        // first mismatch, because later rectangles would build on the wrong pixels.
        ASSERT_EQ(first_difference(model.data(), soft_test_vram(), 1024 * 512), "") << "rect " << i << (ex ? " ex" : "");
        if (n > 1) {
            ASSERT_EQ(first_difference(model_shadow.data(), soft_state.shadow, model_shadow.size()), "")
                << "shadow, rect " << i << (ex ? " ex" : "");
        }
    }
}

TEST(SoftRect, TexturedRectanglesMatchTheLiteralRulesAt1x) { compare_rects(1, 5, 1500); }
TEST(SoftRect, TexturedRectanglesMatchTheLiteralRulesAtScale2) { compare_rects(2, 9, 400); }

// Lists lit pixels row by row, so the expected lists are in that order whichever end a line starts
// from.
std::vector<std::pair<int, int>> lit(int w, int h) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (vram_px(x, y)) out.emplace_back(x, y);
    return out;
}

TEST(SoftLine, BresenhamDrawsBothEndsInEveryOctant) {
    using P = std::vector<std::pair<int, int>>;
    struct Case { int x0, y0, x1, y1; P expect; };
    // The first two cases are one line drawn in both directions and must light the same pixels. In
    // the last case x is exactly 0.5 at y 2, and the tie goes to column 1.
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {1, 0, 1, 3, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {0, 3, 3, 0, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
        {2, 2, 2, 2, {{2, 2}}},
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
    };
    for (const Case& c : cases) {
        soft_test_begin();
        soft_draw_line_flat(c.x0, c.y0, c.x1, c.y1, 0x7FFF);
        EXPECT_EQ(lit(6, 6), c.expect) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
    }
}

TEST(SoftLine, GouraudLineStepsEachChannel) {
    soft_test_begin();
    // Steps are truncated: 31 / 3 gives 10 and 62 / 3 gives 20, while the last pixel gets the end
    // colour exactly.
    soft_draw_line_gouraud(0, 0, 0x0000, 3, 0, 0x001F);
    EXPECT_EQ(vram_px(0, 0), 0);
    EXPECT_EQ(vram_px(1, 0), 10);
    EXPECT_EQ(vram_px(2, 0), 20);
    EXPECT_EQ(vram_px(3, 0), 31);
    // Channels step on their own, and falling ones truncate toward zero.
    soft_draw_line_gouraud(0, 1, 0x7C1F, 2, 1, 0x03E0);
    // Halfway, green rises by 15.5, cut to 15. Red and blue fall by 15.5, also cut to 15, which
    // leaves 31 - 15 = 16.
    EXPECT_EQ(vram_px(1, 1), 16 | 15 << 5 | 16 << 10);
}

TEST(SoftLine, ShadowAndWideGetBlocksAndTheDrawingAreaClips) {
    soft_test_begin(2);
    soft_set_wide_mode(428, 54);
    ASSERT_NE(soft_add_wide_surface(0), nullptr);
    soft_set_draw_area(0, 0, 1, 511);
    soft_set_blend(1, 1);
    // Written straight into VRAM, so the other surfaces still hold 0 here. Additive blending then
    // gives 1 + 2 = 3 in VRAM but 0 + 2 in the shadow and the wide surface: each blends with its
    // own pixels.
    soft_test_vram()[0] = 0x0001;
    soft_draw_line_flat(0, 0, 2, 0, 0x0002);
    EXPECT_EQ(vram_px(0, 0), 0x0003);                   // blended
    EXPECT_EQ(vram_px(2, 0), 0);                        // outside the drawing area
    EXPECT_EQ(shadow_px(0, 0), 0x0002);
    EXPECT_EQ(shadow_px(3, 1), 0x0002);
    EXPECT_EQ(shadow_px(4, 0), 0);
    const uint16_t* wide = soft_state.wide_current;
    const int width = 2 * 428;
    EXPECT_EQ(wide[108], 0x0002);                       // column 2 x (0 + 54)
    // Pixel 1 fills columns 110 and 111 of surface rows 0 and 1; this is the lower right corner of
    // its block.
    EXPECT_EQ(wide[width + 111], 0x0002);
    EXPECT_EQ(wide[113], 0x0002);                       // the wide clip is not the drawing area's
    // Pixel 2 ends at column 2 x 56 + 1 = 113, so this is the first column past the line.
    EXPECT_EQ(wide[114], 0);
}

}  // namespace
