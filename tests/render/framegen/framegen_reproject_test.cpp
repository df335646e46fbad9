// Reprojection warp passes on the test window's GL context: synthetic frame records, a captured
// real frame with a known pattern and a hand-made camera solve.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/framegen_journal_testlib.h"
#include "render/gl_testlib.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_reproject.h"
#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"

namespace {

constexpr int kW = 64, kH = 48;   // displayed area, 1x
constexpr float kH0 = 100.0f;     // projection distance of every vertex

// A frame record built in place of one of the producer's four lists.
struct Record {
    std::vector<uint8_t> journal;
    std::vector<uint32_t> offsets;
    std::vector<int32_t> prim_index;
    FramegenPrimList prims{};
    std::vector<FramegenVertexPlacement> placements;

    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { framegen_primlist_free(&prims); }  // the list installed is only lent to the capture

    void op(int16_t opcode, std::vector<int32_t> words, int prim = -1) {
        framegen_journal_append(journal, offsets, prim_index, opcode, words, prim);
    }
    // One keyed triangle at depth z per vertex, camera-placed in view 0.
    void triangle(const float x[3], const float y[3], const float z[3], bool keyed = true,
                  FramegenPlacement placement = FRAMEGEN_CAMERA) {
        FramegenPrimRecord r{};
        r.command = int32_t(offsets.size());
        r.view[0] = 0, r.view[1] = 0, r.view[2] = kW, r.view[3] = kH;
        for (int k = 0; k < 3; ++k) {
            r.vkey[k] = keyed ? 1000u + prims.count * 3 + k : 0u;
            r.sx[k] = x[k], r.sy[k] = y[k];
            r.pos[3 * k] = x[k] * z[k] / kH0;
            r.pos[3 * k + 1] = y[k] * z[k] / kH0;
            r.pos[3 * k + 2] = z[k];
            r.proj[k] = kH0;
            FramegenVertexPlacement pl{};
            pl.placement = placement;
            pl.view = 0;
            placements.push_back(pl);
        }
        const int prim = int(prims.count);
        ASSERT_EQ(framegen_primlist_append(&prims, &r), 1);
        op(RC_DRAW_TRIANGLE_TEXTURED, {0, 0, 0, 0, 0, 0}, prim);
    }
    // A quad of two triangles from x0 to x1 (full height) with a depth at each side.
    void quad(float x0, float x1, float z0, float z1) {
        const float ax[3] = {x0, x1, x0}, ay[3] = {0, 0, kH}, az[3] = {z0, z1, z0};
        const float bx[3] = {x1, x1, x0}, by[3] = {0, kH, kH}, bz[3] = {z1, z1, z0};
        triangle(ax, ay, az);
        triangle(bx, by, bz);
    }
    void install(int slot, int32_t display_x = 0) {
        FramegenFrameRecord& f = framegen_cap.lists[slot];
        f = FramegenFrameRecord{};
        f.journal = journal.data();
        f.journal_used = journal.size();
        f.record_offsets = offsets.data();
        f.record_count = int32_t(offsets.size());
        f.prims = prims;
        f.prim_index = prim_index.data();
        f.prim_index_capacity = int32_t(prim_index.size());
        f.valid = 1;
        f.display_x = display_x;
        f.display_w = kW, f.display_h = kH;
    }
};

class FramegenReproject : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    FramegenSolveState solve{};
    GLuint cap_tex = 0, cap_fbo = 0, other_tex = 0, other_fbo = 0;

    void SetUp() override {
        gl_threaded_reset();
        framegen_settings_reset();
        framegen_warp_pass_reset();
        ops = gl_test_backend(vram, 1);
        if (ops == nullptr) GTEST_SKIP() << "no video";
        framegen_settings.method.set(1);
        solve = FramegenSolveState{};
        solve.ok = 1;
        solve.views = 1;
        solve.view[0].ok = 1;
        solve.view[0].q[0] = 1.0;
        solve.view[0].rect[2] = kW, solve.view[0].rect[3] = kH;
        framegen_warp_pass.solve = &solve;
        ASSERT_TRUE(framegen_ensure_targets(false));
        cap_tex = make_capture(&cap_fbo, 0);
        other_tex = make_capture(&other_fbo, 128);
        framegen_warp_pass.capture[0] = FramegenRealCapture{0, cap_fbo, cap_tex, 1, kW, kH};
        framegen_warp_pass.capture[1] = FramegenRealCapture{1, other_fbo, other_tex, 1, kW, kH};
    }
    void TearDown() override {
        if (!ops) return;
        framegen_delete_targets();
        framegen_release_gl();   // deletes the captures too
        for (FramegenFrameRecord& l : framegen_cap.lists) l = FramegenFrameRecord{};
        framegen_warp_pass_reset();
        framegen_settings_reset();
        gl_test_backend_end();
    }
    // Column c has red 2c, row r green 4r, blue = the given value.
    static uint32_t pattern(int c, int r, int blue) {
        return uint32_t(2 * c) | uint32_t(4 * r) << 8 | uint32_t(blue) << 16 | 0xFFu << 24;
    }
    static GLuint make_capture(GLuint* fbo, int blue, int width = kW) {
        std::vector<uint32_t> px(size_t(width) * kH);
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < width; ++c) px[size_t(r) * width + c] = pattern(c, r, blue);
        const GLuint tex = gl_create_texture(GL_RGBA8, width, kH, GL_RGBA, GL_UNSIGNED_BYTE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        EXPECT_EQ(gl_create_fbo(fbo, tex, 0), 1);
        return tex;
    }
    static std::vector<uint32_t> read(GLuint fbo, int x, int y, int w, int h) {
        std::vector<uint32_t> out(size_t(w) * h);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    // Class of the ID buffer at a 1x position.
    static float id_class(int x, int y) {
        float px[4] = {};
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, framegen_warp_pass.id_fbo);
        glReadPixels(2 * x, 2 * y, 1, 1, GL_RGBA, GL_FLOAT, px);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px[1];
    }
    int warp(Record& r, const FramegenFrameRecord* other = nullptr, double phase = 0.5, int x0 = 16, int y0 = 8,
             int w = kW, int h = kH) {
        framegen_warp_pass.placements = r.placements.empty() ? nullptr : r.placements.data();
        return framegen_warp(&framegen_cap.lists[0], other, phase, framegen_warp_pass.color_fbo, x0, y0, w, h, 0.0f, 1);
    }
};

TEST_F(FramegenReproject, EmptySizeReturnsZeroWithoutAFallback) {
    Record r;
    r.install(0);
    EXPECT_EQ(warp(r, nullptr, 0.5, 0, 0, 0, kH), 0);
    EXPECT_EQ(warp(r, nullptr, 0.5, 0, 0, kW, 0), 0);
    EXPECT_EQ(framegen_warp_pass.fallbacks.get(), 0u);
    EXPECT_EQ(framegen_warp_pass.warps.get(), 0u);
}

TEST_F(FramegenReproject, ClassZeroOnlyCopiesTheCaptureAndTheIdPassIsCachedByKey) {
    Record r;
    r.op(RC_DRAW_RECT_FLAT, {0, 0, kW, kH, 0});   // a full-screen 2D rectangle: class 0 everywhere
    r.install(0);
    ASSERT_EQ(warp(r), 1);
    EXPECT_EQ(read(framegen_warp_pass.color_fbo, 16, 8, kW, kH), read(cap_fbo, 0, 0, kW, kH));
    EXPECT_EQ(framegen_warp_pass.last_vertices.get(), 12u);   // the rectangle, then its overlay stamp
    EXPECT_EQ(framegen_warp_pass.warps.get(), 1u);
    // Same record and flip count: the ID pass is skipped (a new rectangle is not seen).
    r.op(RC_DRAW_RECT_FLAT, {0, 0, 8, 8, 0});
    r.install(0);
    ASSERT_EQ(warp(r), 1);
    EXPECT_EQ(framegen_warp_pass.last_vertices.get(), 12u);
    framegen_warp_pass.guest_flips = 1;
    ASSERT_EQ(warp(r), 1);
    EXPECT_EQ(framegen_warp_pass.last_vertices.get(), 24u);
}

// The wide generation target follows the native wide width; a warp into it with the margin as its
// x offset copies the capture as a warp into the 4:3 target does.
TEST_F(FramegenReproject, WideTargetFollowsTheWideWidthAndTakesTheWarp) {
    FramegenWarpPass& w = framegen_warp_pass;
    gl_state.wide_width = 426;
    ASSERT_TRUE(framegen_ensure_targets(true));
    const GLuint first = w.wide_fbo;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(w.wide_width, 426);
    ASSERT_TRUE(framegen_ensure_targets(true));
    EXPECT_EQ(w.wide_fbo, first) << "kept while the width holds";
    Record r;
    r.op(RC_DRAW_RECT_FLAT, {0, 0, kW, kH, 0});   // class 0 everywhere
    r.install(0);
    ASSERT_EQ(framegen_warp(&framegen_cap.lists[0], nullptr, 0.5, w.wide_fbo, 0, 8, kW, kH, 53.0f, 1), 1);
    EXPECT_EQ(read(w.wide_fbo, 0, 8, kW, kH), read(cap_fbo, 0, 0, kW, kH));
    gl_state.wide_width = 400;
    ASSERT_TRUE(framegen_ensure_targets(true));
    EXPECT_EQ(w.wide_width, 400) << "re-made for the new width";
    gl_state.wide_width = 0;
}

// Debug mode 1 paints every cell the warp keeps (blue 0.5); a bad cell leaves the copied capture
// (blue 0).
TEST_F(FramegenReproject, CornerDepthsWithinSixPercentAndFourUnitsKeepTheCell) {
    ASSERT_TRUE(framegen_build_programs());
    for (const auto& c : {std::pair<float, bool>{109.0f, true}, std::pair<float, bool>{111.0f, false}}) {
        Record r;
        r.quad(0, 32, 100, 100);
        r.quad(32, kW, c.first, c.first);
        r.install(0);
        framegen_warp_pass.debug_mode = 1;
        framegen_warp_pass.guest_flips++;
        ASSERT_EQ(warp(r, nullptr, 1.0), 1);
        const std::vector<uint32_t> px = read(framegen_warp_pass.color_fbo, 16, 8 + kH / 2, kW, 1);
        EXPECT_EQ((px[31] >> 16 & 0xFF) == 128, c.second) << c.first;   // the cell across the seam
        EXPECT_EQ(px[10] >> 16 & 0xFF, 128u);   // inside one depth: kept either way
        EXPECT_EQ(id_class(10, 10), 1.0f);
    }
}

// A camera move of 90 units towards the scene at depth 100 brings the point to 10: it is held at
// max(16, 25) = 25, so the left edge (the view's centre) magnifies four times.
TEST_F(FramegenReproject, NearPointsAreHeldAtAQuarterOfTheirDepth) {
    Record r;
    r.quad(0, kW, 100, 100);
    r.install(0);
    solve.view[0].t[2] = 90.0;
    ASSERT_EQ(warp(r, nullptr, 0.0, 16, 8), 1);
    const std::vector<uint32_t> px = read(framegen_warp_pass.color_fbo, 16, 8 + kH / 2, kW, 1);
    EXPECT_EQ(px[9] & 0xFF, 2u * 2);    // target column 9 shows source column 2
    EXPECT_EQ(px[13] & 0xFF, 2u * 3);
}

// A wide frame: the displayed area is wider than the recorded one, which sits 8 columns in.
// The ID pass, the stamps and the warp place everything 8 columns right, so every column shows
// what the narrow frame shows 8 columns to the left, shifted in the pattern by those 8 columns;
// the columns outside the recorded area keep the wide capture.
TEST_F(FramegenReproject, AWideFrameShiftsEveryPassByItsOffset) {
    constexpr int kOff = 8, kWide = kW + 2 * kOff;
    Record r;
    r.quad(0, kW, 100, 100);
    r.install(0);
    Record o;   // another record's overlay rectangle: stamped at the same offset
    o.op(RC_DRAW_RECT_FLAT, {40, 0, 8, 8, 0});
    o.install(1);
    solve.view[0].t[2] = 90.0;   // magnifies four times about the view's centre
    framegen_warp_pass.placements = r.placements.data();
    ASSERT_EQ(framegen_warp(&framegen_cap.lists[0], &framegen_cap.lists[1], 0.0, framegen_warp_pass.color_fbo, 16,
                            8, kW, kH, 0.0f, 1),
              1);
    const std::vector<uint32_t> narrow = read(framegen_warp_pass.color_fbo, 16, 8, kW, kH);
    EXPECT_EQ(id_class(44, 4), 0.0f);
    EXPECT_EQ(id_class(10, 10), 1.0f);

    GLuint wide_fbo = 0;
    const GLuint wide_tex = make_capture(&wide_fbo, 0, kWide);
    framegen_warp_pass.capture[0] = FramegenRealCapture{0, wide_fbo, wide_tex, 1, kWide, kH};
    framegen_warp_pass.capture[1] = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
    framegen_warp_pass.guest_flips++;
    ASSERT_EQ(framegen_warp(&framegen_cap.lists[0], &framegen_cap.lists[1], 0.0, framegen_warp_pass.color_fbo, 16,
                            8, kWide, kH, float(kOff), 1),
              1);
    const std::vector<uint32_t> wide = read(framegen_warp_pass.color_fbo, 16, 8, kWide, kH);
    EXPECT_EQ(id_class(44 + kOff, 4), 0.0f);
    EXPECT_EQ(id_class(44, 4), 1.0f);
    EXPECT_EQ(id_class(10 + kOff, 10), 1.0f);
    EXPECT_EQ(id_class(kOff / 2, 10), 0.0f);
    int differing = 0;
    for (int row = 0; row < kH; ++row)
        for (int c = 0; c < kWide; ++c) {
            const uint32_t got = wide[size_t(row) * kWide + c];
            uint32_t want = pattern(c, row, 0);   // outside: the wide capture as it is
            if (c >= kOff && c < kOff + kW) {
                const uint32_t n = narrow[size_t(row) * kW + (c - kOff)];
                want = (n & ~0xFFu) | ((n & 0xFFu) + 2u * kOff);
            }
            differing += got != want;
        }
    EXPECT_EQ(differing, 0);
    // The warp moved something: the narrow frame is not its capture.
    EXPECT_NE(narrow, read(cap_fbo, 0, 0, kW, kH));
    framegen_warp_pass.capture[0] = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
    gl_fn.DeleteFramebuffers(1, &wide_fbo);
    glDeleteTextures(1, &wide_tex);
}

TEST_F(FramegenReproject, OtherRecordStampsOnlyRectanglesUpTo160By120) {
    Record r;
    // A large area of warped triangles beyond the stamps' rectangles.
    for (int i = 0; i < 2; ++i) r.quad(0, kW, 100, 100);
    r.install(0);
    for (const auto& c : {std::pair<int, float>{160, 0.0f}, std::pair<int, float>{161, 1.0f}}) {
        Record o;
        o.op(RC_DRAW_RECT_FLAT, {0, 0, c.first, c.first == 160 ? 120 : 100, 0});
        o.install(1);
        framegen_warp_pass.guest_flips++;
        ASSERT_EQ(warp(r, &framegen_cap.lists[1]), 1);
        EXPECT_EQ(id_class(5, 5), c.second) << c.first;
        EXPECT_EQ(id_class(kW - 2, kH - 2), c.first == 160 ? 0.0f : 1.0f);
    }
}

// A small flat triangle that moves between the frames is filled from the other frame's capture
// (blue 128) unless the no-previous switch is on.
TEST_F(FramegenReproject, MovingFlatAreasShowTheOtherCaptureUnlessNoPrevious) {
    ASSERT_TRUE(framegen_build_programs());
    const float x[3] = {10, 30, 10}, y[3] = {10, 10, 30}, z[3] = {100, 100, 100};
    const float ox[3] = {20, 40, 20};
    for (int no_prev : {0, 1}) {
        Record r, o;
        r.triangle(x, y, z, false, FRAMEGEN_UNCHANGED);
        o.triangle(ox, y, z, false, FRAMEGEN_UNCHANGED);
        r.install(0);
        o.install(1);
        framegen_warp_pass.no_prev = no_prev;
        framegen_warp_pass.guest_flips++;
        ASSERT_EQ(warp(r, &framegen_cap.lists[1]), 1);
        EXPECT_EQ(id_class(12, 12), 3.0f);
        const uint32_t px = read(framegen_warp_pass.color_fbo, 16 + 12, 8 + 12, 1, 1)[0];
        EXPECT_EQ(px >> 16 & 0xFF, no_prev ? 0u : 128u) << no_prev;
        EXPECT_EQ(px & 0xFF, 24u);   // same place of the capture
    }
}

TEST_F(FramegenReproject, AFailedWarpRestoresTheGlState) {
    Record r;
    r.quad(0, kW, 100, 100);
    r.install(0);
    framegen_warp_pass.capture[0].scale = 2;   // does not match: the caller must fall back
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glViewport(3, 4, 50, 60);
    gl_fn.ActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, other_tex);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(warp(r), 0);
    EXPECT_EQ(framegen_warp_pass.fallbacks.get(), 1u);
    GLint vp[4], tex1 = 0, active = 0;
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{3, 4, 50, 60}));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    gl_fn.ActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex1);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(GLuint(tex1), other_tex);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
}

TEST_F(FramegenReproject, AProgramThatCannotBuildSwitchesToRedraw) {
    framegen_release_gl();
    framegen_warp_pass.capture[0] = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
    framegen_warp_pass.capture[1] = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
    const auto saved = gl_fn.Uniform4fv;
    gl_fn.Uniform4fv = nullptr;
    EXPECT_FALSE(framegen_build_programs());
    gl_fn.Uniform4fv = saved;
    EXPECT_EQ(framegen_method_is_reprojection(), 0);
    EXPECT_EQ(framegen_warp_pass.warp_program, 0u);
    EXPECT_TRUE(framegen_build_programs());
}

// The emulation thread reads the switch; the render thread's build takes the value read, and a
// change of the environment after the read does not reach it.
TEST_F(FramegenReproject, NoPreviousSwitchIsReadByTheEmulationThreadAndTakenWhenTheProgramsAreBuilt) {
    const struct {
        const char* value;
        int no_prev;
    } cases[] = {{"0", 0}, {"1", 1}, {"", 0}, {"yes", 1}};
    for (const auto& c : cases) {
        framegen_release_gl();
        setenv("PSX_RP_NOPREV", c.value, 1);
        framegen_reproject_read_env();
        setenv("PSX_RP_NOPREV", c.no_prev ? "0" : "1", 1);   // after the read: not seen
        ASSERT_TRUE(framegen_build_programs());
        EXPECT_EQ(framegen_warp_pass.no_prev, c.no_prev) << c.value;
    }
    unsetenv("PSX_RP_NOPREV");
    framegen_reproject_read_env();
    framegen_warp_pass.capture[0] = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
    framegen_warp_pass.capture[1] = FramegenRealCapture{-1, 0, 0, 0, 0, 0};
}

}  // namespace
