// Textured submission on the GL side: the texel rectangle and vertex texture coordinates of
// affine triangles, the batch limit and its break reasons, texture-window batching, projected
// oversize primitives, seam widening of precise triangles and the replacement-texture cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_hd_cache.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_textured.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/backend.h"

namespace {

// Drives textured primitives through the GL submission path and inspects what they leave behind,
// mostly before anything is drawn. Vertices collect in gl_textured until a flush or a batch break,
// so the tests read its count and vertex fields directly, while gl_textured_counters tells why a
// batch ended. Both are global, as are the renderer options and gl_state, so the fixture sets them
// up anew for each test and loops reset the batches between rows. The replacement cache test works
// apart from the batches and follows gl_hd_cache through hits, refusals and evictions.
const float kWhite[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

class GlTextured : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    // An ASSERT here returns from start() alone, so both SetUp overrides call it as their last
    // step. The counters are cleared after the backend is up, so a test counts only its own work.
    void start(int scale = 1) {
        ASSERT_NE(gl_test_window(), nullptr);
        gl_options_reset();
        ops = gl_test_backend(vram, scale);
        ASSERT_NE(ops, nullptr);
        gl_textured_counters = GlTexturedCounters{};
    }
    void SetUp() override { start(); }
    void TearDown() override {
        gl_test_backend_end();
        gl_options_reset();
    }
    // Varies only positions and texture coordinates; colours, page and the other arguments stay
    // fixed. The tests leave rect null, so the limits they read were derived from the vertices.
    void submit(const int32_t* x, const int32_t* y, const int32_t* u, const int32_t* v,
                const TexelRect* rect = nullptr) {
        gl_submit_textured(x, y, u, v, kWhite, 0x10A, 0, 0, 1, -1, rect);
    }
};

TEST_F(GlTextured, AffineTexelRectangleAndVertexCoordinates) {
    struct Case {
        const char* what;
        int32_t x[3], y[3], u[3], v[3];
        float limits[4];   // u0, v0, u1, v1
        float u_out[3];
    };
    // In the first row u grows one texel per pixel from x 10 to 74, so the last pixel samples 63
    // and never 64. In the mirrored row u falls as x rises, which gives limits 1..64 and vertex
    // values 65, 1, 65. In the third row 260 passes the page's last texel 255, so u opens to
    // 0..255 while v keeps 0..29.
    const Case cases[] = {
        {"u 0..64 growing to the right samples up to 63", {10, 74, 10}, {10, 10, 60}, {0, 64, 0}, {0, 0, 50},
         {0, 0, 63, 49}, {0, 64, 0}},
        {"mirrored samples 1..64, its u shifted by 1", {100, 164, 100}, {10, 10, 60}, {64, 0, 64}, {0, 0, 50},
         {1, 0, 64, 49}, {65, 1, 65}},
        {"u 250..260 covers the whole page", {200, 210, 200}, {10, 10, 40}, {250, 260, 250}, {0, 0, 30},
         {0, 0, 255, 29}, {250, 260, 250}},
        {"u along both axes keeps both ends", {0, 40, 0}, {0, 10, 40}, {0, 30, 10}, {5, 5, 5},
         {0, 5, 30, 5}, {0, 30, 10}},
    };
    for (const Case& c : cases) {
        // Without the reset the rows would share a batch, and v[0] to v[2] would still be the
        // first row's triangle.
        gl_batches_reset();
        submit(c.x, c.y, c.u, c.v);
        ASSERT_EQ(gl_textured.count, 3) << c.what;
        for (int i = 0; i < 3; i++) {
            const TexVertex& t = gl_textured.v[i];
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(t.limits[k], c.limits[k]) << c.what << " limit " << k;
            }
            EXPECT_EQ(t.uv[0], c.u_out[i]) << c.what << " vertex " << i;
        }
    }
}

TEST_F(GlTextured, BatchHoldsAtMost8190VerticesAndBreaksForAFullBatchWithReason6) {
    const int32_t x[3] = {0, 4, 0}, y[3] = {0, 0, 4}, u[3] = {0, 4, 0}, v[3] = {0, 0, 4};
    // 2729 triangles give 8187 vertices. One more fills the batch to exactly 8190 without a break;
    // the next would need 8193, so it breaks the batch and starts a new one with 3.
    for (int i = 0; i < 8187 / 3; i++) submit(x, y, u, v);
    ASSERT_EQ(gl_textured.count, 8187);
    submit(x, y, u, v);
    EXPECT_EQ(gl_textured.count, 8190);
    EXPECT_EQ(gl_textured_counters.breaks[6], 0u);
    submit(x, y, u, v);
    EXPECT_EQ(gl_textured.count, 3);
    EXPECT_EQ(gl_textured_counters.breaks[6], 1u);
    for (int r = 0; r < 8; r++)
        if (r != 6) {
            EXPECT_EQ(gl_textured_counters.breaks[r], 0u) << "reason " << r;
        }
}

std::vector<GLuint> programs_used;
PFNGLUSEPROGRAMPROC real_use_program = nullptr;
// Stands in for gl_fn.UseProgram, so it needs the same GLAPIENTRY calling convention, and it
// forwards each call so that drawing still works. real_use_program must be set before the hook
// goes in.
void GLAPIENTRY record_use_program(GLuint program) {
    programs_used.push_back(program);
    real_use_program(program);
}

// A batch that samples only the nearest texel is drawn by the textured nearest program, with the
// textured program's uniform values, and the textured program is back afterwards; a filtering
// batch is drawn by the textured program itself.
TEST_F(GlTextured, NearestProgramDrawsTheBatchesThatSampleOnlyTheNearestTexel) {
    GlRendererState& s = gl_state;
    ASSERT_NE(s.textured_nearest_program, 0u);
    const GLuint full = s.textured_program;
    const GLint accurate = s.u.tex_accurate, semipass = s.u.tex_semipass;
    gl_fn.UseProgram(full);
    // 7 is only a marker to recognise in the nearest program later. Uniform1i writes to the
    // program in use, hence the UseProgram before it.
    gl_fn.Uniform1i(accurate, 7);
    real_use_program = gl_fn.UseProgram;
    gl_fn.UseProgram = record_use_program;
    // Returns the first non-zero program bound by the flush, or 0 if there was none. The list is
    // cleared after submit so that binds made while queuing don't count.
    auto drawn_by = [&](int filter) {
        s.texture_filter = filter;
        gl_batches_reset();
        const int32_t x[3] = {0, 16, 0}, y[3] = {0, 0, 16}, u[3] = {0, 16, 0}, v[3] = {0, 0, 16};
        submit(x, y, u, v);
        programs_used.clear();
        gl_flush_textured_batch();
        for (GLuint p : programs_used)
            if (p != 0) return p;
        return GLuint(0);
    };
    EXPECT_EQ(drawn_by(0), s.textured_nearest_program);
    EXPECT_EQ(s.textured_program, full);
    EXPECT_EQ(s.u.tex_accurate, accurate);
    EXPECT_EQ(s.u.tex_semipass, semipass);
    GLint taken = 0;
    glGetUniformiv(s.textured_nearest_program, s.u_nearest.tex_accurate, &taken);
    EXPECT_EQ(taken, 7) << "the nearest program takes the textured program's values";
    EXPECT_EQ(drawn_by(1), full) << "bilinear";
    // The function table and the marked uniform outlive this test, so both are put back. The
    // checks above are EXPECTs, which don't return early, so a failed one still gets here.
    gl_fn.UseProgram = real_use_program;
    s.texture_filter = 0;
    gl_fn.UseProgram(full);
    gl_fn.Uniform1i(accurate, s.accurate_blending);
}

TEST_F(GlTextured, TextureWindowBatchingKeepsTheBatchWhileCheckMaskIsOff) {
    struct Case {
        bool batching, check;
        uint64_t breaks5;
        int count;
    };
    // A rectangle is 6 vertices: 12 means both share one batch, 6 means the window change broke it
    // and only the second is held.
    const Case cases[] = {{true, false, 0, 12}, {false, false, 1, 6}, {true, true, 1, 6}};
    for (const Case& c : cases) {
        gl_batches_reset();
        gl_textured_counters = GlTexturedCounters{};
        set_texture_window_batching(c.batching);
        ops->set_mask_bits(0, c.check ? 1 : 0);
        ops->set_texture_window(0x21);
        ops->draw_rect_textured(0, 0, 16, 16, 0, 0, 0, 0, 0x10A);
        ops->set_texture_window(0x42);
        ops->draw_rect_textured(20, 0, 16, 16, 0, 0, 0, 0, 0x10A);
        const std::string row = std::string("batching ") + (c.batching ? "on" : "off") + ", check " +
                                (c.check ? "on" : "off");
        EXPECT_EQ(gl_textured_counters.breaks[5], c.breaks5) << row;
        EXPECT_EQ(gl_textured.count, c.count) << row;
        ops->set_mask_bits(0, 0);
    }
}

// Record rows: X, Y, W, u, v, r, g, b.
TEST_F(GlTextured, ProjectedOversizePrimitives) {
    const double behind[24] = {0, 0, 0.5, 0, 0, 1, 1, 1, 100, 0, 0.9, 64, 0, 1, 1, 1, 0, 100, 0.2, 0, 64, 1, 1, 1};
    gl_projected_oversize(behind, 0x10A, 0, 0, 1, -1, 1);
    EXPECT_EQ(gl_textured.count, 0) << "every W below 1 draws nothing";
    EXPECT_EQ(gl_textured_counters.submits, 0u);

    // Inside the drawing area at W 2: one triangle with perspective weights 1/W and float positions.
    const double inside[24] = {20, 20, 2, 0, 0, 1, 1, 1, 220, 20, 2, 64, 0, 1, 1, 1, 20, 220, 2, 0, 64, 1, 1, 1};
    gl_projected_oversize(inside, 0x10A, 0, 0, 1, -1, 1);
    ASSERT_EQ(gl_textured.count, 3);
    // Positions are divided by W, 220 / 2 = 110, while u stays 64 and q carries 1/2. The u limit
    // is 64 here, not 63 as for an affine triangle.
    EXPECT_FLOAT_EQ(gl_textured.v[1].pos[0], 110.0f);
    EXPECT_FLOAT_EQ(gl_textured.v[1].uv[0], 64.0f);
    EXPECT_FLOAT_EQ(gl_textured.v[1].q, 0.5f);
    EXPECT_EQ(gl_textured.v[1].limits[2], 64.0f);
    // These flags read 0 after the call, so a later ordinary primitive doesn't inherit the
    // projected state.
    EXPECT_EQ(gl_draw.precise_xy_on, 0);
    EXPECT_EQ(gl_draw.projected, 0);
    EXPECT_EQ(gl_draw.precise_depth_valid, 0);

    // Crossing the near plane: clipped to a quad, drawn as a fan of two triangles.
    gl_batches_reset();
    // Only the third vertex, at W 0.25, lies below 1. Cutting off that corner leaves four corners,
    // hence 6 vertices.
    const double crossing[24] = {20, 20, 2, 0, 0, 1, 1, 1, 220, 20, 2, 64, 0, 1, 1, 1, 20, 0, 0.25, 0, 64, 1, 1, 1};
    gl_projected_oversize(crossing, 0x10A, 0, 0, 1, -1, 0);
    EXPECT_EQ(gl_textured.count, 6);
}

TEST_F(GlTextured, ReplacementCacheKeepsItsBudget) {
    std::vector<uint8_t> small(4 * 4 * 4, 0x80);
    auto lookup = [&](uint64_t key, int w, int h, const uint8_t* pixels) {
        TexpackLookup f{};
        f.pixels = pixels;
        f.width = w;
        f.height = h;
        f.stride = w * 4;
        f.key = key;
        f.generation = 1;
        f.native_w = f.native_h = 4;
        return f;
    };
    const GLuint a = gl_hd_cache_texture(lookup(1, 4, 4, small.data()));
    const GLuint b = gl_hd_cache_texture(lookup(2, 4, 4, small.data()));
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_EQ(gl_hd_cache_texture(lookup(1, 4, 4, small.data())), a) << "a hit reuses the texture";
    TexpackLookup bad = lookup(3, 4, 4, small.data());
    bad.stride = 15;
    EXPECT_EQ(gl_hd_cache_texture(bad), 0u) << "a stride other than width x 4 is not used";
    int w = 0, h = 0;
    EXPECT_EQ(gl_hd_texture_lookup(2, 1, &w, &h), 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(gl_hd_texture_lookup(2, 2, &w, &h), 0) << "another pack generation";

    // Exactly the budget loads after evicting everything else; one line more never loads.
    const int big_w = 8192, big_h = 4096;
    // A limit of 0 doesn't skip. The checks above have already run by this point.
    if (gl_state.gpu_max_dim > 0 && gl_state.gpu_max_dim < big_w) GTEST_SKIP() << "GPU limit below 8192";
    // 8192 x 4096 x 4 bytes is the whole budget. The buffer has one row more, so the oversize
    // lookup also points at enough pixels.
    std::vector<uint8_t> big(size_t(big_w) * (big_h + 1) * 4, 0x40);
    EXPECT_EQ(gl_hd_cache_texture(lookup(9, big_w, big_h + 1, big.data())), 0u);
    EXPECT_NE(gl_hd_cache_texture(lookup(10, big_w, big_h, big.data())), 0u);
    EXPECT_EQ(gl_hd_cache.total_bytes, GL_HD_CACHE_BUDGET);
    // The two evictions are the small textures, dropped for key 10; the refused key 9 evicted
    // nothing.
    EXPECT_EQ(gl_hd_cache.evictions, 2u);
    EXPECT_EQ(gl_hd_texture_lookup(1, 1, nullptr, nullptr), 0);
    clear_hd_texture_cache();
    EXPECT_EQ(gl_hd_cache.total_bytes, 0u);
    EXPECT_EQ(gl_hd_texture_lookup(10, 1, nullptr, nullptr), 0);
}

class GlTexturedScaled : public GlTextured {
protected:
    // Replaces the base SetUp rather than extending it, so the backend starts once, at scale 2.
    void SetUp() override { start(2); }
};

TEST_F(GlTexturedScaled, SeamWideningMovesOpaqueDepthTestedCornersOutward) {
    set_pgxp_depth(true);
    set_pgxp_seam(2);
    // Positions are 16.16 fixed point, so 100 << 16 is 100.0. They and the depths must be set
    // before the submit that uses them.
    ops->set_precise_xy(1, 100 << 16, 100 << 16, 200 << 16, 100 << 16, 100 << 16, 200 << 16);
    ops->set_precise_aux(1, 2000.0f, 2000.0f, 2000.0f);
    const int32_t x[3] = {100, 200, 100}, y[3] = {100, 100, 200}, u[3] = {0, 64, 0}, v[3] = {0, 0, 64};
    submit(x, y, u, v);
    ASSERT_EQ(gl_textured.depth_mode, 1);
    EXPECT_EQ(gl_textured_counters.seam_widenings, 1u);
    const TexVertex& c = gl_textured.v[0];
    // Vertex 0 is the right-angled corner, so outward means a smaller x and y. u runs 0.64 texel
    // per pixel from 0 there and therefore goes negative.
    EXPECT_LT(c.pos[0], 100.0f);
    EXPECT_LT(c.pos[1], 100.0f);
    EXPECT_LT(c.uv[0], 0.0f) << "texture coordinates follow the moved corner";
    // The fourth colour component carries the depth, negated.
    EXPECT_FLOAT_EQ(c.col[3], -2000.0f);
    gl_clear_precise();
    // Seam off: nothing moves.
    set_pgxp_seam(0);
    gl_batches_reset();
    ops->set_precise_xy(1, 100 << 16, 100 << 16, 200 << 16, 100 << 16, 100 << 16, 200 << 16);
    ops->set_precise_aux(1, 2000.0f, 2000.0f, 2000.0f);
    submit(x, y, u, v);
    // The counter wasn't reset, so a value still at 1 shows that the second submit widened
    // nothing.
    EXPECT_EQ(gl_textured_counters.seam_widenings, 1u);
    EXPECT_FLOAT_EQ(gl_textured.v[0].pos[0], 100.0f);
    set_pgxp_depth(false);
}

}  // namespace
