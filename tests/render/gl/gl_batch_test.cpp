// Batching and the direct drawing operations of the OpenGL backend at 1x on llvmpipe: order of
// untextured and textured primitives, blend and mask rules, batch limits, depth epochs, fills,
// copies, mirrored textured rectangles, precise positions and the draw-area flush.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_row_table.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

uint64_t site_count(const BatchSiteCounter* table, uint32_t site) {
    for (int i = 0; i < 128; i++)
        if (table[i].site == site) return table[i].count;
    return 0;
}

class GlBatch : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;

    void SetUp() override {
        ops = gl_test_backend(vram);
        ASSERT_NE(ops, nullptr);
        ops->set_modulation_color(128, 128, 128, 0);
        ops->set_blend(0, 0);
        ops->set_mask_bits(0, 0);
        gl_batches_reset();
    }
    void TearDown() override { gl_test_backend_end(); }
    uint16_t at(int x, int y) { return ops->vram_read(x, y); }
    // One triangle as the submission routine receives it (the 1x drawing operations hand it the
    // software rasterizer's pixel runs instead, gl_runs.h).
    void triangle(int x, int y, uint16_t c) {
        const int32_t xs[3] = {x, x + 8, x}, ys[3] = {y, y, y + 8};
        const uint16_t cs[3] = {c, c, c};
        gl_submit_untextured(GL_TRIANGLES, xs, ys, cs, 3, gl_current_blend());
    }
};

TEST_F(GlBatch, TexturedPrimitiveBetweenUntexturedOnesReachesVramInOrder) {
    // A 15-bit texture at (512, 0): every texel 0x03E0 (green).
    std::vector<uint16_t> tex(16 * 16, 0x03E0);
    ops->upload(512, 0, 16, 16, tex.data());
    ops->draw_rect_flat(0, 0, 16, 16, 0x001F);
    EXPECT_EQ(gl_untextured.count, 6);
    ops->set_modulation_color(128, 128, 128, 1);
    ops->draw_rect_textured(4, 4, 8, 8, 0, 0, 0, 0, 0x108);   // page x 512, 15-bit
    EXPECT_EQ(gl_untextured.count, 0) << "the untextured batch is drawn before the textured one";
    EXPECT_EQ(gl_textured.count, 6);
    ops->draw_rect_flat(6, 6, 2, 2, 0x7C00);
    EXPECT_EQ(gl_textured.count, 0) << "the textured batch is drawn before the next untextured one";
    EXPECT_EQ(at(1, 1), 0x001F);
    EXPECT_EQ(at(4, 4), 0x03E0);
    EXPECT_EQ(at(6, 6), 0x7C00);
    EXPECT_EQ(at(11, 11), 0x03E0);
}

TEST_F(GlBatch, ModeTwoSubtractsTheIncomingColourFromVram) {
    ops->fill(0, 0, 32, 32, uint16_t(20 | (10 << 5) | (5 << 10)));
    ops->set_blend(1, 2);
    ops->draw_rect_flat(0, 0, 16, 16, uint16_t(4 | (12 << 5) | (1 << 10)));
    EXPECT_EQ(at(3, 3), uint16_t(16 | (0 << 5) | (4 << 10)));   // B - F, clamped at 0
    EXPECT_EQ(at(20, 3), uint16_t(20 | (10 << 5) | (5 << 10)));
}

TEST_F(GlBatch, CheckAndSetMaskKeepASecondPrimitiveOffMaskedPixels) {
    ops->set_mask_bits(1, 1);
    ops->draw_rect_flat(0, 0, 8, 8, 0x001F);
    ops->draw_rect_flat(4, 0, 8, 8, 0x7C00);
    EXPECT_EQ(at(2, 2), 0x801F);
    EXPECT_EQ(at(6, 2), 0x801F) << "masked pixel drawn over";
    EXPECT_EQ(at(10, 2), 0xFC00);
    // The same with the two primitives in one batch (set-mask alone does not flush).
    ops->set_mask_bits(1, 1);
    ops->draw_triangle_flat(100, 100, 140, 100, 100, 140, 0x0011);
    ops->draw_triangle_flat(100, 100, 140, 100, 100, 140, 0x0022);
    EXPECT_EQ(at(105, 105), 0x8011);
}

// An opaque textured rectangle drawn with both mask flags off carries the texels' bit 15 into
// VRAM but leaves the stencil copy of it stale; turning check-mask on rebuilds the stencil, so
// the next primitive keeps off those pixels.
TEST_F(GlBatch, StaleStencilIsRebuiltWhenCheckMaskTurnsOn) {
    std::vector<uint16_t> tex(8, 0x0842);
    tex[2] = 0x8842;
    ops->upload(640, 0, 8, 1, tex.data());
    ops->set_modulation_color(128, 128, 128, 1);
    ops->draw_rect_textured(100, 100, 8, 1, 0, 0, 0, 0, 0x10A);   // page x 640, 15-bit
    ops->set_mask_bits(0, 1);
    ops->draw_rect_flat(96, 96, 16, 8, 0x7C1F);
    EXPECT_EQ(at(102, 100), 0x8842);
    EXPECT_EQ(at(101, 100), 0x7C1F);
    EXPECT_EQ(at(96, 96), 0x7C1F);
}

TEST_F(GlBatch, BatchLimitsAtTheLastVertex) {
    for (int i = 0; i < GL_BATCH_VERTICES / 3; i++) triangle(i % 1000, (i / 1000) * 10, 0x1111);
    EXPECT_EQ(gl_untextured.count, GL_BATCH_VERTICES) << "the 8,190th vertex fits";
    EXPECT_EQ(site_count(gl_untextured_sites, SITE_TRIANGLE_FULL), 0u);
    triangle(0, 100, 0x2222);
    EXPECT_EQ(site_count(gl_untextured_sites, SITE_TRIANGLE_FULL), 1u);
    EXPECT_EQ(gl_untextured.count, 3);
    // A triangle arriving at 8,188 vertices flushes first.
    gl_untextured.count = GL_BATCH_VERTICES - 2;
    triangle(0, 200, 0x3333);
    EXPECT_EQ(site_count(gl_untextured_sites, SITE_TRIANGLE_FULL), 2u);
    EXPECT_EQ(gl_untextured.count, 3);
    gl_untextured.count = GL_BATCH_VERTICES - 3;
    triangle(0, 300, 0x3333);
    EXPECT_EQ(gl_untextured.count, GL_BATCH_VERTICES);
}

TEST_F(GlBatch, DepthThresholdAndDepthClearBatch) {
    gl_draw.pgxp_depth = 1;
    ops->set_draw_area(100, 50, 300, 200);
    struct Case { float near_depth; int expect_mode; };
    const Case cases[] = {{1023.0f, 0}, {1024.0f, 1}};
    for (const Case& c : cases) {
        const int32_t p = 150 << 16;
        ops->set_precise_xy(1, p, p, p + (20 << 16), p, p, p + (20 << 16));
        ops->set_precise_aux(1, c.near_depth, 2000.0f, 3000.0f);
        ops->draw_triangle_flat(150, 150, 170, 150, 150, 170, 0x1234);
        EXPECT_EQ(gl_untextured.depth_mode, c.expect_mode) << "smallest depth " << c.near_depth;
        EXPECT_EQ(gl_draw.precise_xy_on, 0);
        ops->set_precise_aux(0, 0, 0, 0);
        gl_flush_untextured_batch();
    }
    ASSERT_EQ(gl_depth.clears, 1u);
    // The clear's second triangle is still in the batch storage behind the first new triangle.
    EXPECT_EQ(gl_untextured.v[3].x, float(300 + 1025));
    EXPECT_EQ(gl_untextured.v[4].x, float(100 - 1024));
    EXPECT_EQ(gl_untextured.v[4].y, float(201));
    EXPECT_EQ(gl_untextured.v[3].a, -1.0f);
}

TEST_F(GlBatch, FillWrapsAtTheRightEdgeAndOversizeIsCut) {
    std::vector<uint16_t> row(1024, 0x0101);
    ops->upload(0, 20, 1024, 1, row.data());
    ops->fill(1000, 20, 100, 1, 0x7FFF);
    CoherenceEvent e{};
    ASSERT_EQ(coh_get(coh_total() - 1, &e), 1);
    EXPECT_STREQ(coh_kind_name(e.kind), "fill");
    EXPECT_EQ(e.x1, 1099);
    EXPECT_EQ(at(999, 20), 0x0101);
    EXPECT_EQ(at(1000, 20), 0x7FFF);
    EXPECT_EQ(at(1023, 20), 0x7FFF);
    EXPECT_EQ(at(0, 20), 0x7FFF);
    EXPECT_EQ(at(75, 20), 0x7FFF);
    EXPECT_EQ(at(76, 20), 0x0101);

    ops->fill(500, 30, 1500, 600, 0x0042);
    ASSERT_EQ(coh_get(coh_total() - 1, &e), 1);
    EXPECT_EQ(e.x1, 500 + 1023) << "cut to 1024 before wrapping";
    EXPECT_EQ(e.y1, 30 + 511);
    EXPECT_EQ(at(499, 29), 0x0042);
    EXPECT_EQ(at(0, 0), 0x0042);
}

TEST_F(GlBatch, CopyIsClippedNotWrapped) {
    std::vector<uint16_t> row(1024);
    for (int i = 0; i < 1024; i++) row[i] = uint16_t(i);
    ops->upload(0, 0, 1024, 1, row.data());
    ops->copy(1000, 0, 0, 10, 100, 1);
    EXPECT_EQ(at(0, 10), 1000);
    EXPECT_EQ(at(23, 10), 1023);
    EXPECT_EQ(at(24, 10), 0) << "columns past the edge are not copied";
}

TEST_F(GlBatch, MirroredTexturedRectangleSamplesFromU1PlusOneToU0) {
    std::vector<uint16_t> tex(64);
    for (int i = 0; i < 64; i++) tex[i] = uint16_t(0x100 + i);
    ops->upload(512, 0, 64, 1, tex.data());
    ops->set_modulation_color(128, 128, 128, 1);
    ops->draw_rect_textured_ex(0, 40, 8, 1, 20, 0, 12, 1, 0, 0, 0x108);
    for (int x = 0; x < 8; x++) EXPECT_EQ(at(x, 40), uint16_t(0x100 + 20 - x)) << "x " << x;
    ops->draw_rect_textured_ex(0, 41, 8, 1, 12, 0, 20, 1, 0, 0, 0x108);
    for (int x = 0; x < 8; x++) EXPECT_EQ(at(x, 41), uint16_t(0x100 + 12 + x)) << "x " << x;
}

TEST_F(GlBatch, PrecisePositionsApplyToTheNextTriangleOnly) {
    // The integer positions give the upper-left half of a 16 x 16 square, the precise ones the
    // lower-right half.
    const int32_t e = 16 << 16;
    ops->set_precise_xy(1, e, 0, e, e, 0, e);
    ops->draw_triangle_flat(0, 0, 16, 0, 0, 16, 0x001F);
    ops->draw_triangle_flat(0, 0, 16, 0, 0, 16, 0x03E0);
    EXPECT_EQ(at(14, 14), 0x001F);
    EXPECT_EQ(at(1, 1), 0x03E0);
}

// At 1x a triangle reaches the batch as one primitive over its rows, the fan of their hull with
// every row's values in the row table (two records a row), whatever its size and shading; a line
// arrives as its pixel runs (one quad of two triangles per run). Precise vertices, a raised scale
// and dithered shading keep the triangle.
TEST_F(GlBatch, AtScaleOneTrianglesArriveAsTheirRowsAndLinesAsRuns) {
    auto rows_fan = [&](const char* what, int vertices, int records) {
        EXPECT_EQ(gl_untextured.count, vertices) << what;
        EXPECT_EQ(gl_row_table.count, records) << what;
        for (int i = 0; i < gl_untextured.count; i++)
            EXPECT_GE(gl_untextured.v[i].a, GL_ROW_TABLE_CODE) << what << ", vertex " << i;
        gl_flush_untextured_batch();
        EXPECT_EQ(gl_row_table.count, 0) << what << ": the flush empties the table";
    };
    // The staircase hull of 8 rows is 5 corners: 3 triangles.
    ops->draw_triangle_flat(0, 0, 8, 0, 0, 8, 0x1111);
    rows_fan("flat", 9, 8 * 2);
    ops->draw_triangle_flat(0, 0, 200, 0, 0, 200, 0x1111);
    rows_fan("200 rows", 9, 200 * 2);
    ops->draw_triangle_gouraud(0, 0, 0x001F, 8, 0, 0x03E0, 0, 8, 0x7C00);
    rows_fan("shaded", 9, 8 * 2);
    ops->draw_line_flat(0, 20, 9, 20, 0x2222);
    EXPECT_EQ(gl_untextured.count, 6) << "a horizontal line is one run";
    gl_flush_untextured_batch();
    dithering(1);
    ops->set_dither(1);
    ops->draw_triangle_gouraud(0, 0, 0x001F, 8, 0, 0x03E0, 0, 8, 0x7C00);
    EXPECT_EQ(gl_untextured.count, 3) << "dithered shading";
    ops->set_dither(0);
    dithering(0);
    gl_flush_untextured_batch();
    const int32_t p = 4 << 16;
    ops->set_precise_xy(1, p, p, p + (8 << 16), p, p, p + (8 << 16));
    ops->draw_triangle_flat(4, 4, 12, 4, 4, 12, 0x3333);
    EXPECT_EQ(gl_untextured.count, 3) << "precise vertices";
}

TEST_F(GlBatch, DrawAreaFlushesEvenWhenUnchangedMaskBitsOnlyOnCheckChange) {
    triangle(0, 0, 0x1111);
    ops->set_mask_bits(1, 0);   // set-mask alone: a batch key, no flush
    EXPECT_EQ(gl_untextured.count, 3);
    ops->set_draw_area(0, 0, 1023, 511);
    EXPECT_EQ(gl_untextured.count, 0);
    EXPECT_EQ(site_count(gl_untextured_sites, SITE_DRAW_AREA), 1u);
    triangle(0, 0, 0x1111);
    ops->set_mask_bits(1, 1);
    EXPECT_EQ(gl_untextured.count, 0);
    EXPECT_EQ(site_count(gl_untextured_sites, SITE_CHECK_MASK), 1u);
}

}  // namespace

namespace {

// From internal scale 2 a line is a quad of two triangles in the untextured batch that covers
// both end pixels.
TEST(GlBatchScaled, LinesBecomeQuadsCoveringBothEnds) {
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = gl_test_backend(vram, 2);
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(gl_state.internal_scale, 2);
    ops->set_blend(0, 0);
    ops->set_mask_bits(0, 0);
    ops->draw_line_flat(10, 10, 20, 10, 0x7C00);
    EXPECT_EQ(gl_untextured.count, 6);
    EXPECT_FALSE(gl_untextured.lines);
    ops->draw_line_flat(30, 5, 30, 15, 0x03E0);
    EXPECT_EQ(gl_untextured.count, 12) << "like lines share the batch";
    struct Case { int x, y; uint16_t expect; };
    const Case cases[] = {{9, 10, 0}, {10, 10, 0x7C00}, {20, 10, 0x7C00}, {21, 10, 0}, {15, 11, 0},
                          {30, 4, 0}, {30, 5, 0x03E0}, {30, 15, 0x03E0}, {30, 16, 0}};
    for (const Case& c : cases) EXPECT_EQ(ops->vram_read(c.x, c.y), c.expect) << c.x << "," << c.y;
    gl_test_backend_end();
}

}  // namespace

namespace {

class GlBatchDepth : public GlBatch {};

void precise_triangle(const RenderBackendOps* ops, int x, int y, int size, float depth, uint16_t colour) {
    const int32_t a = x << 16, b = y << 16, e = size << 16;
    ops->set_precise_xy(1, a, b, a + e, b, a, b + e);
    ops->set_precise_aux(1, depth, depth, depth);
    ops->draw_triangle_flat(x, y, x + size, y, x, y + size, colour);
}

// A later batch farther away is hidden where an earlier nearer one drew; within the depth
// tolerance painter's order holds.
TEST_F(GlBatchDepth, PgxpDepthHidesFartherTrianglesOfLaterBatches) {
    gl_draw.pgxp_depth = 1;
    precise_triangle(ops, 0, 0, 32, 2000.0f, 0x001F);
    gl_flush_untextured_batch();
    precise_triangle(ops, 0, 0, 32, 5000.0f, 0x03E0);   // behind
    gl_flush_untextured_batch();
    precise_triangle(ops, 40, 0, 32, 3000.0f, 0x001F);
    gl_flush_untextured_batch();
    precise_triangle(ops, 40, 0, 32, 3010.0f, 0x03E0);  // within the tolerance: drawn
    gl_flush_untextured_batch();
    EXPECT_EQ(gl_depth.clears, 1u);
    EXPECT_EQ(at(4, 4), 0x001F);
    EXPECT_EQ(at(44, 4), 0x03E0);
}

// The bloom mark (stencil bit 1): set under additive semi-transparent primitives, cleared under
// opaque ones.
TEST_F(GlBatchDepth, BloomMarkFollowsAdditiveAndOpaquePrimitives) {
    gl_draw.bloom = 1;
    ops->set_blend(1, 1);
    ops->draw_rect_flat(0, 0, 16, 16, 0x0421);
    ops->set_blend(0, 0);
    ops->draw_rect_flat(8, 0, 16, 16, 0x0421);
    gl_flush_untextured_batch();
    const std::vector<uint8_t> stencil = gl_test_read_stencil(0, 4, 24);
    EXPECT_EQ(stencil[2] & 2, 2);
    EXPECT_EQ(stencil[10] & 2, 0);
    EXPECT_EQ(stencil[20] & 2, 0);
}

}  // namespace

namespace {

// A flat rectangle across the centre band of the current native-wide surface also fills the
// surface's margins on its rows, and reaches VRAM as usual.
TEST_F(GlBatch, FullWidthRectangleCoversTheWideSurface) {
    GlRendererState& s = gl_state;
    const int W = 400, M = 40;
    GLuint tex = gl_create_texture(GL_RGBA8, W, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint ds = 0, fbo = 0;
    gl_fn.GenRenderbuffers(1, &ds);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, ds);
    gl_fn.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, 512);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, 0);
    ASSERT_EQ(gl_create_fbo(&fbo, tex, ds), 1);
    s.wide_slots[0] = GlWideSlot{fbo, 0, 0, 0, 0};
    s.wide_current = 0;
    s.wide_width = W;
    s.wide_margin = M;
    ops->draw_rect_flat(0, 10, 320, 20, 0x001F);
    std::vector<uint8_t> row(W * 4);
    auto read_row = [&](int y) {
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        glReadPixels(0, y, W, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    read_row(10);
    EXPECT_EQ(row[5 * 4], 248) << "left margin";
    EXPECT_EQ(row[395 * 4], 248) << "right margin";
    EXPECT_EQ(row[395 * 4 + 3], 0) << "no mask bit";
    read_row(30);
    EXPECT_EQ(row[5 * 4], 0) << "below the rectangle";
    EXPECT_EQ(ops->vram_read(100, 15), 0x001F);
    EXPECT_EQ(ops->vram_read(320, 15), 0);
    s.wide_current = -1;
    s.wide_slots[0] = GlWideSlot{0, -1, 0, 0, 0};
}

}  // namespace

namespace {

// Every drawing path leaves blending off with ADD equations, stencil and scissor tests off, no
// vertex array, no program and the default framebuffer bound.
TEST_F(GlBatch, DrawingPathsLeaveTheGlStateReset) {
    std::vector<uint16_t> tex(16 * 16, 0x8421);
    const std::function<void()> steps[] = {
        [&] { ops->upload(512, 0, 16, 16, tex.data()); ops->fill(0, 0, 8, 8, 1); },
        [&] { ops->copy(0, 0, 100, 100, 8, 8); },
        [&] { ops->set_blend(1, 2); triangle(0, 0, 0x1234); gl_flush_untextured_batch(); },
        [&] { ops->set_mask_bits(1, 1); ops->draw_rect_textured(0, 0, 8, 8, 0, 0, 0, 0, 0x108); },
        [&] { ops->set_blend(1, 1); ops->set_mask_bits(0, 0); ops->draw_rect_textured(0, 0, 8, 8, 0, 0, 0, 0, 0x108); gl_flush_textured_batch(); },
        [&] { ops->draw_line_gouraud(0, 0, 1, 50, 9, 2); },
        [&] { ops->vram_read(3, 3); },
    };
    int index = 0;
    for (const auto& step : steps) {
        step();
        GLint program = -1, vao = -1, fbo = -1, eq_rgb = 0, eq_alpha = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq_rgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eq_alpha);
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "step " << index;
        EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST)) << "step " << index;
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST)) << "step " << index;
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)) << "step " << index;
        EXPECT_EQ(program, 0) << "step " << index;
        EXPECT_EQ(vao, 0) << "step " << index;
        EXPECT_EQ(fbo, 0) << "step " << index;
        EXPECT_EQ(eq_rgb, GL_FUNC_ADD) << "step " << index;
        EXPECT_EQ(eq_alpha, GL_FUNC_ADD) << "step " << index;
        index++;
    }
}

}  // namespace
