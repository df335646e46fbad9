#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/gpu/soft_display.h"
#include "runtime/gpu/soft_pixel.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_triangle.h"
#include "runtime/gpu/vram_dirty.h"
#include "soft_reference.h"
#include "soft_setup.h"

namespace {

// Rows 0..7, columns 0..7 of VRAM as text: '#' where the pixel is non-zero.
std::vector<std::string> coverage(int rows = 6, int cols = 6) {
    std::vector<std::string> out;
    for (int y = 0; y < rows; y++) {
        std::string line;
        for (int x = 0; x < cols; x++) line += vram_px(x, y) ? '#' : '.';
        out.push_back(line);
    }
    return out;
}

struct CoverCase {
    const char* name;
    int x[3], y[3];
    std::vector<std::string> expect;
};

TEST(SoftTriangle, EdgeRulesExcludeBottomRowAndRightEnd) {
    const CoverCase cases[] = {
        {"top-left corner", {0, 4, 0}, {0, 0, 4},
         {"####..", "###...", "##....", "#.....", "......", "......"}},
        {"same triangle, other winding", {0, 0, 4}, {0, 4, 0},
         {"####..", "###...", "##....", "#.....", "......", "......"}},
        {"diagonal on the right is not covered", {0, 4, 0}, {0, 4, 4},
         {"......", "#.....", "##....", "###...", "......", "......"}},
        {"flat bottom, apex on top", {2, 0, 4}, {0, 4, 4},
         {"......", "..#...", ".##...", ".###..", "......", "......"}},
        {"all three on one row", {0, 3, 5}, {2, 2, 2},
         {"......", "......", "......", "......", "......", "......"}},
    };
    for (const CoverCase& c : cases) {
        soft_test_begin();
        soft_draw_triangle_flat(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], 0x7FFF);
        EXPECT_EQ(coverage(), c.expect) << c.name;
    }
}

TEST(SoftTriangle, DrawingAreaClipsAndDirtyLinesAreMarked) {
    soft_test_begin();
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    soft_set_draw_area(1, 1, 2, 2);
    soft_draw_triangle_flat(0, 0, 6, 0, 0, 6, 0x001F);
    EXPECT_EQ(coverage(), (std::vector<std::string>{"......", ".##...", ".##...", "......",
                                                    "......", "......"}));
    EXPECT_EQ(gpu_vram_dirty_count(), 2u);
    const uint64_t* bits = gpu_vram_dirty_bitmap();
    EXPECT_EQ(bits[0], 0x6u);
}

TEST(SoftTriangle, CollinearTexturedTriangleDrawsNothingInAnyPass) {
    soft_test_begin(2);
    soft_set_wide_mode(428, 54);
    ASSERT_NE(soft_add_wide_surface(0), nullptr);
    // A 15-bit page full of opaque texels.
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) soft_test_vram()[y * 1024 + 512 + x] = 0x7FFF;
    const int page = 0x108;   // x 512, 15-bit
    soft_draw_triangle_textured(0, 0, 0, 0, 10, 5, 10, 5, 20, 10, 20, 10, 0, 0, page);
    soft_draw_triangle_textured_gouraud(0, 0, 0, 0, 0x808080, 10, 5, 10, 5, 0x808080, 20, 10, 20,
                                        10, 0x808080, 0, 0, page, 0);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 24; x++) ASSERT_EQ(vram_px(x, y), 0) << x << "," << y;
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 48; x++) ASSERT_EQ(shadow_px(x, y), 0) << x << "," << y;
    const uint16_t* wide = soft_state.wide_current;
    for (int i = 0; i < 2 * 428 * 24; i++) ASSERT_EQ(wide[i], 0) << i;
}

TEST(SoftTexel, FetchThroughPageClutAndDepth) {
    soft_test_begin();
    uint16_t* v = soft_test_vram();
    // 4-bit page 3 (x 192): u = 5 reads bits 4-7 of word 193.
    v[193] = 0x00A0;
    v[500 * 1024 + 16 + 10] = 0x1234;
    EXPECT_EQ(tex_fetch(5, 0, 0x003, 16, 500), 0x1234);
    // 8-bit page 1 (x 64), row 7: u = 5 is the high byte of word 66.
    v[7 * 1024 + 66] = 0x2B00;
    v[300 * 1024 + 32 + 0x2B] = 0x4321;
    EXPECT_EQ(tex_fetch(5, 7, 0x081, 32, 300), 0x4321);
    // 15-bit page 2 in the lower half (y 256).
    v[(256 + 9) * 1024 + 128 + 200] = 0x8001;
    EXPECT_EQ(tex_fetch(200, 9, 0x112, 0, 0), 0x8001);
    EXPECT_EQ(tex_fetch(200, 9, 0x192, 0, 0), 0x8001);   // depth 3 is direct too
    // CLUT columns wrap at the VRAM's right edge.
    v[0] = 0x0003;
    v[10 * 1024 + 1] = 0x0777;
    EXPECT_EQ(tex_fetch(0, 0, 0x000, 1022, 10), 0x0777);
}

TEST(SoftTexel, TextureWindowRemapsCoordinates) {
    soft_test_begin();
    uint16_t* v = soft_test_vram();
    for (int x = 0; x < 256; x++) v[x] = uint16_t(x + 1);
    soft_set_texture_window(1 | 1 << 10);   // mask x 1, offset x 1
    for (int u = 0; u < 16; u++) EXPECT_EQ(tex_fetch(u, 0, 0x100, 0, 0), 8 + (u & 7) + 1) << u;
    soft_set_texture_window(0x3 | 0x2 << 10);   // mask 3 (bits 3-4 of u), offset 2
    EXPECT_EQ(tex_fetch(0x1F, 0, 0x100, 0, 0), 0x17 + 1);
    EXPECT_EQ(tex_fetch(0xE5, 0, 0x100, 0, 0), 0xF5 + 1);
}

TEST(SoftPixel, BlendFormulas) {
    struct Case { uint16_t b, f; int mode; uint16_t expect; };
    const Case cases[] = {
        {0x0014, 0x000A, 0, 0x000F},   // (20 + 10) / 2
        {0x0015, 0x000A, 0, 0x000F},   // (21 + 10) / 2 rounds down
        {0x0014, 0x0014, 1, 0x001F},   // saturates at 31
        {0x000A, 0x0014, 2, 0x0000},   // F above B gives 0
        {0x001E, 0x0008, 3, 0x001F},   // 30 + 8 / 4 saturates
        {0x8000 | 31 << 10, 1 << 10, 2, 30 << 10},   // target's mask bit is not part of it
    };
    for (const Case& c : cases)
        EXPECT_EQ(soft_semi_transparency_blend(c.b, c.f, c.mode), c.expect) << c.b << " " << c.f << " " << c.mode;
    RefRandom r{7};
    for (int i = 0; i < 20000; i++) {
        uint16_t b = uint16_t(r.next()), f = uint16_t(r.next() & 0x7FFF);
        int mode = int(r.next() & 3);
        ASSERT_EQ(soft_semi_transparency_blend(b, f, mode), ref_blend(b, f, mode))
            << std::hex << b << " " << f << " mode " << mode;
    }
}

// A 15-bit page at x 512 whose first texels are 0x0000, 0x8000, 0x0010 and 0x8010.
void four_texel_page() {
    uint16_t* v = soft_test_vram();
    const uint16_t t[4] = {0x0000, 0x8000, 0x0010, 0x8010};
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 64; x++) v[y * 1024 + 512 + x] = t[(x / 16) & 3];
}

TEST(SoftTriangle, TransparentAndSemiTransparentTexels) {
    soft_test_begin();
    four_texel_page();
    uint16_t* v = soft_test_vram();
    for (int y = 100; y < 110; y++)
        for (int x = 0; x < 64; x++) v[y * 1024 + x] = 0x0008;
    soft_set_blend(1, 0);   // average
    // Texels u 0..63 along row 100.
    soft_draw_triangle_textured(0, 100, 0, 0, 64, 100, 64, 0, 0, 108, 0, 8, 0, 0, 0x108);
    EXPECT_EQ(vram_px(5, 100), 0x0008);                 // 0x0000: never drawn
    // Semi-transparent texels also write their bit 15 into VRAM.
    EXPECT_EQ(vram_px(20, 100), 0x8004);                // 0x8000: black, blended: (8 + 0) / 2
    EXPECT_EQ(vram_px(36, 100), 0x0010);                // opaque texel: not blended
    EXPECT_EQ(vram_px(52, 100), 0x800C);                // semi-transparent texel: (8 + 16) / 2
    soft_set_blend(0, 0);
    soft_draw_triangle_textured(0, 100, 0, 0, 64, 100, 64, 0, 0, 108, 0, 8, 0, 0, 0x108);
    EXPECT_EQ(vram_px(20, 100), 0x8000);                // 0x8000 drawn as black, bit 15 kept
}

TEST(SoftTriangle, MaskCheckIsPerSurface) {
    soft_test_begin(2);
    soft_test_vram()[2 * 1024 + 1] = 0x8123;   // 1x pixel (1, 2) protected
    soft_set_mask_bits(1, 1);
    soft_draw_triangle_flat(0, 0, 8, 0, 0, 8, 0x001F);
    EXPECT_EQ(vram_px(1, 2), 0x8123);
    EXPECT_EQ(vram_px(0, 0), 0x801F);                   // mask bit set on what is written
    // Its shadow block had no bit 15 of its own, so the shadow pass wrote it.
    for (int y = 4; y < 6; y++)
        for (int x = 2; x < 4; x++) EXPECT_EQ(shadow_px(x, y), 0x801F) << x << "," << y;
    soft_draw_triangle_flat(0, 0, 8, 0, 0, 8, 0x03E0);
    EXPECT_EQ(vram_px(0, 0), 0x801F);
    EXPECT_EQ(shadow_px(2, 4), 0x801F);
}

TEST(SoftTriangle, PreciseVerticesPlaceTheShadowPassOnly) {
    soft_test_begin(2);
    // x0 = 10.5 at scale 2 gives shadow x 21.
    soft_set_precise_xy(1, 0x000A8000, 0, 0x00140000, 0, 0x000A8000, 0x00080000);
    soft_draw_triangle_flat(10, 0, 20, 0, 10, 8, 0x7FFF);
    EXPECT_EQ(soft_state.precise_xy_valid, 0);
    EXPECT_EQ(vram_px(10, 0), 0x7FFF);                  // VRAM pass keeps the integer vertices
    EXPECT_EQ(shadow_px(20, 0), 0);
    EXPECT_EQ(shadow_px(21, 0), 0x7FFF);
    // Halves are rounded away from zero, negative ones too: x -0.25 at scale 2 is -1, which
    // the wide pass (margin 54, so 108 surface pixels) shows as column 107.
    soft_test_begin(2);
    soft_set_wide_mode(428, 54);
    ASSERT_NE(soft_add_wide_surface(0), nullptr);
    soft_set_precise_xy(1, -0x00004000, 0, 0x00040000, 0, -0x00004000, 0x00040000);
    soft_draw_triangle_flat(0, 0, 4, 0, 0, 4, 0x7FFF);
    EXPECT_EQ(soft_state.wide_current[106], 0);
    EXPECT_EQ(soft_state.wide_current[107], 0x7FFF);
    EXPECT_EQ(soft_state.wide_current[115], 0x7FFF);
    EXPECT_EQ(soft_state.wide_current[116], 0);
    // Refused in CPU-authoritative mode.
    soft_test_begin(2);
    soft_set_cpu_auth(1);
    soft_set_precise_xy(1, 0x000A8000, 0, 0x00140000, 0, 0x000A8000, 0x00080000);
    EXPECT_EQ(soft_state.precise_xy_valid, 0);
    soft_draw_triangle_flat(10, 0, 20, 0, 10, 8, 0x7FFF);
    EXPECT_EQ(shadow_px(20, 0), 0x7FFF);
    soft_set_cpu_auth(0);
}

// Random state for the comparisons with the literal model.
void random_state(RefRandom& r, bool allow_filter, bool allow_persp) {
    soft_set_blend(r.range(0, 2) == 0, r.range(0, 3));
    soft_set_mask_bits(r.range(0, 3) == 0, r.range(0, 3) == 0);
    soft_set_texture_window(r.range(0, 2) == 0 ? r.next() & 0xFFFFF : 0);
    int m = r.range(0, 3);
    if (m == 0) soft_set_modulation_color(128, 128, 128, 0);
    else soft_set_modulation_color(r.range(0, 255), r.range(0, 255), r.range(0, 255), m == 1);
    soft_set_texture_filter(allow_filter && r.range(0, 3) == 0);
    int x0 = r.range(0, 60), y0 = r.range(0, 60);
    soft_set_draw_area(x0, y0, x0 + r.range(0, 80), y0 + r.range(0, 80));
    if (allow_persp && r.range(0, 2) == 0)
        soft_set_precise_depth(1, 0.05f + float(r.range(0, 100)) / 100.0f, 1.0f,
                               0.05f + float(r.range(0, 100)) / 100.0f);
}

RefTriangle random_triangle(RefRandom& r) {
    RefTriangle t{};
    t.kind = RefTriangleKind(r.range(0, 3));
    for (int i = 0; i < 3; i++) {
        t.x[i] = r.range(-20, 140);
        t.y[i] = r.range(-20, 140);
        t.u[i] = r.range(0, 255);
        t.v[i] = r.range(0, 255);
        t.c[i] = t.kind == REF_TEXTURED_GOURAUD ? r.next() & 0xFFFFFF : r.next() & 0xFFFF;
    }
    if (r.range(0, 3) == 0) t.y[1] = t.y[0];   // flat tops and bottoms
    t.clut_x = r.range(0, 1023);
    t.clut_y = r.range(0, 511);
    t.texpage = int(r.next() & 0x19F);
    t.raw = r.range(0, 1);
    return t;
}

void draw_fast(const RefTriangle& t) {
    switch (t.kind) {
    case REF_FLAT:
        soft_draw_triangle_flat(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], uint16_t(t.c[0]));
        break;
    case REF_GOURAUD:
        soft_draw_triangle_gouraud(t.x[0], t.y[0], uint16_t(t.c[0]), t.x[1], t.y[1], uint16_t(t.c[1]),
                                   t.x[2], t.y[2], uint16_t(t.c[2]));
        break;
    case REF_TEXTURED:
        soft_draw_triangle_textured(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                    t.x[2], t.y[2], t.u[2], t.v[2], t.clut_x, t.clut_y, t.texpage);
        break;
    case REF_TEXTURED_GOURAUD:
        soft_draw_triangle_textured_gouraud(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1],
                                            t.u[1], t.v[1], t.c[1], t.x[2], t.y[2], t.u[2], t.v[2],
                                            t.c[2], t.clut_x, t.clut_y, t.texpage, t.raw);
        break;
    }
}

bool collinear(const RefTriangle& t) {
    return int64_t(t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) == int64_t(t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
}

// Draws random triangles with the rasterizer and the literal model and compares VRAM (and the
// shadow at scale 2) after each one. Textures come from the VRAM being drawn, so triangles that
// draw over their own texels are compared too.
void compare_with_model(int scale, uint64_t seed, int count) {
    soft_test_begin(scale);
    fill_vram_random(seed);
    RefRandom r{seed};
    std::vector<uint16_t> model(soft_test_vram(), soft_test_vram() + 1024 * 512);
    std::vector<uint16_t> model_shadow;
    if (soft_state.shadow)
        model_shadow.assign(soft_state.shadow, soft_state.shadow + size_t(soft_state.shadow_width) * soft_state.shadow_height);
    for (int i = 0; i < count; i++) {
        random_state(r, true, true);
        RefTriangle t = random_triangle(r);
        const bool textured = t.kind == REF_TEXTURED || t.kind == REF_TEXTURED_GOURAUD;
        if (soft_state.filter_effective && textured) tex_uv_limits_triangle(t.x, t.y, t.u, t.v);
        if (!(textured && collinear(t))) {
            RasterSurface vs = soft_vram_surface();
            vs.pixels = model.data();
            vs.marks_dirty = 0;
            ref_triangle(vs, model.data(), t);
            if (soft_state.shadow) {
                RasterSurface ss = soft_shadow_surface();
                ss.pixels = model_shadow.data();
                RefTriangle st = t;
                for (int k = 0; k < 3; k++) {
                    st.x[k] *= scale;
                    st.y[k] *= scale;
                }
                ref_triangle(ss, model.data(), st);
            }
        }
        draw_fast(t);
        ASSERT_EQ(first_difference(model.data(), soft_test_vram(), 1024 * 512), "")
            << "triangle " << i << " kind " << t.kind << " page " << std::hex << t.texpage;
        if (soft_state.shadow) {
            ASSERT_EQ(first_difference(model_shadow.data(), soft_state.shadow, model_shadow.size()), "")
                << "shadow, triangle " << i << " kind " << t.kind;
        }
        soft_set_precise_depth(0, 0, 0, 0);
    }
}

TEST(SoftTriangle, MatchesTheLiteralRulesAt1x) { compare_with_model(1, 11, 2000); }
TEST(SoftTriangle, MatchesTheLiteralRulesAtScale2) { compare_with_model(2, 23, 500); }

TEST(SoftTriangle, GouraudChannelsInterpolateSeparately) {
    soft_test_begin();
    // Red 0 -> 31 left to right along the top row, green down the left edge.
    soft_draw_triangle_gouraud(0, 0, 0x0000, 32, 0, 0x001F, 0, 32, 0x03E0);
    EXPECT_EQ(vram_px(0, 0), 0x0000);
    EXPECT_EQ(vram_px(16, 0), 15);                      // 0 + trunc(16 / 32 * 31)
    EXPECT_EQ(vram_px(31, 0), 30);
    EXPECT_EQ(vram_px(0, 16), 15 << 5);
    EXPECT_EQ(vram_px(0, 31), 30 << 5);
}

TEST(SoftTriangle, PerspectiveWeightsBendTheTexture) {
    soft_test_begin();
    uint16_t* v = soft_test_vram();
    for (int x = 0; x < 256; x++) v[512 + x] = uint16_t(x | 0x0400);   // texel = its own u
    // u 0 at the left, 64 at the right; the right end is four times nearer.
    soft_set_precise_depth(1, 0.25f, 1.0f, 0.25f);
    soft_draw_triangle_textured(0, 0, 0, 0, 64, 0, 64, 0, 0, 2, 0, 0, 0, 0, 0x108);
    EXPECT_EQ(soft_state.precise_depth_valid, 0);
    EXPECT_EQ(soft_state.perspective_triangles, 1);
    // Affine would give u 32 at x 32; perspective gives 64 x 0.5 / (0.25 + 0.5 x 0.75).
    EXPECT_EQ(vram_px(32, 0) & 0xFF, 51);
}

}  // namespace

// ---- Rows of the 1x VRAM pass ----

namespace {

// Every row a triangle's rows describe, replayed with the formulas soft_triangle.h gives for
// them, into a copy of the VRAM it started from.
struct RowReplay {
    std::vector<uint16_t> vram;
    int32_t last_y = -1;
    bool ordered = true;     // rows rise and no span is empty
    int texpage = 0, clut_x = 0, clut_y = 0;
    SoftTexShade shade{};

    bool take(const SoftRow& r) {
        ordered = ordered && r.y > last_y && r.xs < r.xe && r.w >= 1;
        last_y = r.y;
        return ordered;
    }
    static float fraction(const SoftRow& r, int32_t x) { return float(x - r.x_left) / float(r.w); }
};

void replay_shaded(void* ctx, const SoftShadeRow& row) {
    RowReplay& p = *static_cast<RowReplay*>(ctx);
    if (!p.take(row.span)) return;
    for (int32_t x = row.span.xs; x < row.span.xe; x++) {
        const float f = RowReplay::fraction(row.span, x);
        uint16_t c = 0;
        for (int k = 0; k < 3; k++) c |= uint16_t(std::clamp(row.c[k] + int(f * row.dc[k]), 0, 31) << (5 * k));
        p.vram[size_t(row.span.y) * 1024 + size_t(x)] = c;
    }
}

void replay_textured(void* ctx, const SoftTexRow& row) {
    RowReplay& p = *static_cast<RowReplay*>(ctx);
    if (!p.take(row.span)) return;
    for (int32_t x = row.span.xs; x < row.span.xe; x++) {
        const float f = RowReplay::fraction(row.span, x);
        const int u = int(row.lu + f * row.du) & 0xFF, v = int(row.lv + f * row.dv) & 0xFF;
        const uint16_t texel = tex_fetch(u, v, p.texpage, p.clut_x, p.clut_y);
        if (texel == 0) continue;
        uint16_t c = texel & 0x8000;
        for (int k = 0; k < 3; k++) {
            const int m = p.shade.gouraud ? std::clamp(int(row.lc[k] + f * row.dc[k]), 0, 31) : p.shade.mod[k];
            c |= uint16_t(std::min((m * ((texel >> (5 * k)) & 31)) >> 4, 31) << (5 * k));
        }
        p.vram[size_t(row.span.y) * 1024 + size_t(x)] = c;
    }
}

struct RowsCase {
    const char* name;
    RefTriangleKind kind;
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
    int raw;
    int area[4];          // drawing area x1, y1, x2, y2
};

}  // namespace

// The rows hand on exactly the pixels the rasterizer draws, with its values: the replay of the
// rows over the same start is the rasterizer's own VRAM.
TEST(SoftTriangleRows, ReplayedRowsAreTheRasterizersPixels) {
    const RowsCase cases[] = {
        {"flat, both halves", REF_FLAT, {3, 40, 17}, {2, 19, 45}, {}, {}, {0x1234}, 0, {0, 0, 1023, 511}},
        {"flat top edge, left-leaning", REF_FLAT, {0, 30, 50}, {5, 5, 40}, {}, {}, {0x7C1F}, 0, {0, 0, 1023, 511}},
        {"one pixel", REF_FLAT, {10, 11, 10}, {10, 10, 11}, {}, {}, {0x03E0}, 0, {0, 0, 1023, 511}},
        {"one row tall", REF_GOURAUD, {2, 60, 31}, {7, 7, 8}, {}, {}, {0x001F, 0x7C00, 0x03E0}, 0, {0, 0, 1023, 511}},
        {"all on one row", REF_FLAT, {0, 20, 40}, {9, 9, 9}, {}, {}, {0x7FFF}, 0, {0, 0, 1023, 511}},
        {"Gouraud, steep sliver", REF_GOURAUD, {20, 23, 21}, {0, 70, 35}, {}, {}, {0x0000, 0x7FFF, 0x4210}, 0,
         {0, 0, 1023, 511}},
        {"Gouraud clipped on all sides", REF_GOURAUD, {-30, 90, 20}, {-10, 30, 100}, {}, {},
         {0x001F, 0x03E0, 0x7C00}, 0, {5, 7, 60, 50}},
        {"Gouraud outside the area", REF_GOURAUD, {0, 10, 0}, {0, 0, 10}, {}, {}, {1, 2, 3}, 0, {40, 40, 80, 80}},
        {"textured, flat modulation", REF_TEXTURED, {4, 70, 30}, {3, 20, 66}, {0, 255, 100}, {10, 40, 250},
         {0x8040C0}, 0, {0, 0, 1023, 511}},
        {"textured, raw", REF_TEXTURED_GOURAUD, {4, 70, 30}, {3, 20, 66}, {5, 200, 60}, {0, 30, 255},
         {0x102030, 0x405060, 0x708090}, 1, {0, 0, 1023, 511}},
        {"textured, Gouraud modulation", REF_TEXTURED_GOURAUD, {-5, 80, 35}, {1, 12, 90}, {250, 3, 128},
         {0, 255, 17}, {0x0000FF, 0xFF00FF, 0x30C060}, 0, {2, 4, 70, 60}},
        {"textured, mirrored coordinates", REF_TEXTURED_GOURAUD, {10, 60, 10}, {10, 10, 60}, {255, 0, 255},
         {0, 0, 255}, {0x808080, 0x404040, 0xF0F0F0}, 0, {0, 0, 1023, 511}},
        {"textured, collinear", REF_TEXTURED, {0, 10, 20}, {0, 5, 10}, {0, 9, 19}, {0, 9, 19}, {0x808080}, 0,
         {0, 0, 1023, 511}},
    };
    for (const RowsCase& c : cases) {
        soft_test_begin();
        uint16_t* v = soft_test_vram();
        // A background no drawn 15-bit colour equals, and a 15-bit page at x 512 with holes.
        for (int i = 0; i < 1024 * 512; i++) v[i] = 0xFFFF;
        RefRandom r{uint64_t(c.kind) + 5};
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) v[y * 1024 + 512 + x] = r.range(0, 7) == 0 ? 0 : uint16_t(r.next());
        soft_set_draw_area(c.area[0], c.area[1], c.area[2], c.area[3]);
        soft_set_modulation_color(0x40, 0x80, 0xC0, 0);
        RowReplay p;
        p.vram.assign(v, v + 1024 * 512);
        p.texpage = 0x108;
        const int raw = c.raw;
        switch (c.kind) {
        case REF_FLAT:
            soft_rows_triangle_flat(c.x, c.y, uint16_t(c.c[0]), replay_shaded, &p);
            break;
        case REF_GOURAUD: {
            const uint16_t cs[3] = {uint16_t(c.c[0]), uint16_t(c.c[1]), uint16_t(c.c[2])};
            soft_rows_triangle_gouraud(c.x, c.y, cs, replay_shaded, &p);
            break;
        }
        default:
            soft_rows_triangle_textured(c.x, c.y, c.u, c.v, c.kind == REF_TEXTURED ? nullptr : c.c, raw, &p.shade,
                                        replay_textured, &p);
            break;
        }
        RefTriangle t{};
        t.kind = c.kind;
        for (int k = 0; k < 3; k++) {
            t.x[k] = c.x[k];
            t.y[k] = c.y[k];
            t.u[k] = c.u[k];
            t.v[k] = c.v[k];
            t.c[k] = c.kind == REF_FLAT ? c.c[0] : c.c[k];
        }
        t.texpage = p.texpage;
        t.raw = raw;
        draw_fast(t);
        EXPECT_TRUE(p.ordered) << c.name;
        EXPECT_EQ(first_difference(v, p.vram.data(), 1024 * 512), "") << c.name;
    }
}
