// Generated-frame re-render on the test window's GL context: synthetic journals replayed at a
// phase, in full redraw and after a warp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/framegen_journal_testlib.h"
#include "render/gl_testlib.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_reproject.h"
#include "render/framegen/framegen_rerender.h"
#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_wide.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present.h"
#include "runtime/gpu/backend.h"

namespace {

// Replays small hand-built command journals at a chosen phase and checks the result through the
// counters in framegen_rerender_state and through pixels read back from VRAM, the wide surface or
// the window. A Journal gathers commands, primitives and vertex placements, and its finish() lends
// them to a frame record, so that call has to come after the last command. The passes work on
// global state that can point into a test's own locals, so the fixture resets it around each test.
constexpr int kDx = 16, kDy = 8, kW = 128, kH = 96;   // the displayed area

struct Journal {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;
    std::vector<int32_t> prim_index;
    FramegenPrimList prims{};
    // Three entries per triangle, in the order of prims. They have no effect until a test points
    // framegen_warp_pass.placements at them.
    std::vector<FramegenVertexPlacement> placements;
    // Tests fill rec.draw_state themselves before the replay; finish() leaves it alone.
    FramegenFrameRecord rec{};

    // prim is the triangle's index in prims; fills and rectangles have none and keep -1.
    void op(int16_t opcode, std::vector<int32_t> words, int prim = -1) {
        framegen_journal_append(bytes, offsets, prim_index, opcode, words, prim);
    }
    // A triangle record in VRAM coordinates with its primitive (relative to the display origin).
    void triangle(int16_t opcode, const int x[3], const int y[3], FramegenPlacement placement = FRAMEGEN_UNCHANGED,
                  float z = 100.0f, float prev_dz = 0.0f, float prev_dx = 0.0f) {
        FramegenPrimRecord r{};
        for (int k = 0; k < 3; ++k) {
            // The count grows only at the append below, so the first triangle gets keys 500 to 502
            // and the next 503 to 505: no two triangles share a vertex.
            r.vkey[k] = 500u + prims.count * 3 + k;
            r.sx[k] = float(x[k] - kDx), r.sy[k] = float(y[k] - kDy);
            // Inverse of the projection sx = pos.x * 100 / z. VRAM x 20 is display x 4, which at z
            // 100 gives pos.x 4; at the default depth screen and camera x and y are equal.
            r.pos[3 * k] = r.sx[k] * z / 100.0f, r.pos[3 * k + 1] = r.sy[k] * z / 100.0f, r.pos[3 * k + 2] = z;
            r.proj[k] = 100.0f;
            FramegenVertexPlacement pl{};
            pl.placement = placement;
            pl.view = 0;
            // The previous position differs from the current one by the given deltas alone; with
            // both at zero the vertex has no motion of its own.
            pl.prev[0] = r.pos[3 * k] + prev_dx, pl.prev[1] = r.pos[3 * k + 1], pl.prev[2] = z + prev_dz;
            placements.push_back(pl);
        }
        // Read before the append, while the count is still the index the new record will get.
        const int prim = int(prims.count);
        ASSERT_EQ(framegen_primlist_append(&prims, &r), 1);
        // The flat layout is three x, y pairs and a colour. Any other opcode gets the longer
        // textured layout, the Gouraud one included.
        if (opcode == RC_DRAW_TRIANGLE_FLAT)
            op(opcode, {x[0], y[0], x[1], y[1], x[2], y[2], 0x7C1F}, prim);
        else
            op(opcode, {x[0], y[0], 0, 0, x[1], y[1], 8, 0, x[2], y[2], 0, 8, 0, 480, 0x10}, prim);
    }
    // The record borrows the vectors' storage, and a later op() could reallocate it and leave
    // these pointers stale. A journal without commands is fine where just the display rectangle
    // matters.
    const FramegenFrameRecord* finish() {
        rec.journal = bytes.data();
        rec.journal_used = bytes.size();
        rec.record_offsets = offsets.data();
        rec.record_count = int32_t(offsets.size());
        rec.prims = prims;
        rec.prim_index = prim_index.data();
        rec.prim_index_capacity = int32_t(prim_index.size());
        rec.valid = 1;
        rec.display_x = kDx, rec.display_y = kDy, rec.display_w = kW, rec.display_h = kH;
        return &rec;
    }
    // rec.prims is a plain copy naming the same storage, so the list is freed once, through prims.
    ~Journal() { framegen_primlist_free(&prims); }
};

class FramegenRerenderTest : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    // A member because the warp pass keeps a pointer to it. Tests that need camera motion attach
    // it themselves; the others run without a solve.
    FramegenSolveState solve{};
    void SetUp() override {
        gl_threaded_reset();
        framegen_settings_reset();
        framegen_warp_pass_reset();
        framegen_rerender_reset();
        ops = gl_test_backend(vram, 1);
        // The skip leaves ops null. TearDown still runs then, and tests ops before it ends the
        // backend.
        if (ops == nullptr) GTEST_SKIP() << "no video";
        solve = FramegenSolveState{};
        solve.ok = 1;
        solve.views = 1;
        solve.view[0].ok = 1;
        // Identity rotation and, with t left at zero, a camera that does not move until a test
        // changes it.
        solve.view[0].q[0] = 1.0;
    }
    void TearDown() override {
        // The test's Journal is already destroyed here, so the pointer to its placements must be
        // dropped.
        framegen_warp_pass_reset();
        framegen_rerender_reset();
        if (ops) gl_test_backend_end();
    }
    // Element 0 is the display origin, VRAM (16, 8), and rows are kW apart.
    std::vector<uint16_t> read_vram() {
        std::vector<uint16_t> out(size_t(kW) * kH);
        ops->vram_transfer_out(kDx, kDy, kW, kH, out.data());
        return out;
    }
};

// The real frame: two triangles and a rectangle drawn directly, then replayed at phase 1 on a
// cleared VRAM.
TEST_F(FramegenRerenderTest, PhaseOneReproducesTheRealFrame) {
    Journal j;
    framegen_start_state(j.rec.draw_state);
    // All corners lie inside the displayed area, x 16 to 143 and y 8 to 103, so the read-back
    // covers everything drawn.
    const int ax[3] = {20, 100, 30}, ay[3] = {10, 40, 90}, bx[3] = {60, 140, 70}, by[3] = {50, 20, 100};
    j.triangle(RC_DRAW_TRIANGLE_FLAT, ax, ay);
    j.triangle(RC_DRAW_TRIANGLE_FLAT, bx, by);
    j.op(RC_DRAW_RECT_FLAT, {40, 60, 30, 20, 0x03E0});
    const FramegenFrameRecord* rec = j.finish();
    ops->draw_triangle_flat(ax[0], ay[0], ax[1], ay[1], ax[2], ay[2], 0x7C1F);
    ops->draw_triangle_flat(bx[0], by[0], bx[1], by[1], bx[2], by[2], 0x7C1F);
    ops->draw_rect_flat(40, 60, 30, 20, 0x03E0);
    const std::vector<uint16_t> real = read_vram();
    ops->fill(0, 0, 256, 256, 0);
    // Guards the comparison below: without a real clear, a replay that draws nothing would pass
    // too.
    ASSERT_NE(read_vram(), real);
    framegen_rerender(nullptr, rec, 1.0, 0);
    EXPECT_EQ(read_vram(), real);
    EXPECT_EQ(framegen_rerender_state.triangles, 2u);
    EXPECT_EQ(framegen_rerender_state.precise_triangles, 0u);   // whole pixels: no precise state
    EXPECT_EQ(gl_draw.precise_xy_on, 0);
}

TEST_F(FramegenRerenderTest, FullRedrawSkipsOnlyTheFirstFills) {
    Journal j;
    framegen_start_state(j.rec.draw_state);
    const int x[3] = {20, 100, 30}, y[3] = {10, 40, 90};
    j.op(RC_FILL, {kDx, kDy, kW, kH, 0x001F});
    j.op(RC_FILL, {kDx, kDy, 8, 8, 0x001F});
    j.triangle(RC_DRAW_TRIANGLE_FLAT, x, y);
    j.op(RC_FILL, {kDx, kDy, 8, 8, 0x03E0});
    j.op(RC_FILL, {600, 400, 8, 8, 0x03E0});   // outside the displayed area
    framegen_rerender(nullptr, j.finish(), 0.5, 0);
    // Of four fills one counts: the two ahead of the first triangle are skipped, and so is the one
    // off the display.
    EXPECT_EQ(framegen_rerender_state.fills, 1u);
    // The triangle does not touch the display's corner, so this pixel shows the late fill. The
    // mask drops bit 15, which is not colour.
    EXPECT_EQ(read_vram()[0] & 0x7FFF, 0x03E0);
}

// Fractional positions from the camera solve go through the precise-XY state.
TEST_F(FramegenRerenderTest, FractionalPositionsUseThePreciseState) {
    Journal j;
    framegen_start_state(j.rec.draw_state);
    const int x[3] = {20, 100, 30}, y[3] = {10, 40, 90};
    j.triangle(RC_DRAW_TRIANGLE_FLAT, x, y, FRAMEGEN_CAMERA);
    solve.prims = 1;
    // At depth 100 and projection distance 100 the whole move is one pixel, so a part of it falls
    // between pixels.
    solve.view[0].t[0] = 1.0;   // a sideways camera move: positions shift by fractions
    framegen_warp_pass.solve = &solve;
    framegen_warp_pass.placements = j.placements.data();
    framegen_rerender(nullptr, j.finish(), 0.3, 0);
    EXPECT_EQ(framegen_rerender_state.triangles, 1u);
    EXPECT_EQ(framegen_rerender_state.precise_triangles, 1u);
    // The replay has to switch the precise state off again, or later draws would inherit it.
    EXPECT_EQ(gl_draw.precise_xy_on, 0);
}

// After a warp only small textured triangles that move by themselves are redrawn, and only in a
// view whose first camera-placed triangle has been met.
TEST_F(FramegenRerenderTest, WarpModeRedrawsSmallSelfMovingTexturedTriangles) {
    Journal j;
    framegen_start_state(j.rec.draw_state);
    // Shared by all the triangles below, which are therefore 64 rows high.
    const int y[3] = {10, 10, 74};
    const int early[3] = {20, 116, 20};   // 96 x 64, but before the view started
    const int cam[3] = {20, 60, 20};
    const int wide[3] = {20, 117, 20};    // 97 wide
    const int small[3] = {20, 116, 20};   // 96 x 64
    j.triangle(RC_DRAW_TRIANGLE_TEXTURED, early, y, FRAMEGEN_OBJECT, 100.0f, 0.0f, 10.0f);
    // Small enough and textured, but placed by the camera, so it is skipped itself; it does start
    // view 0 for those after it.
    j.triangle(RC_DRAW_TRIANGLE_TEXTURED, cam, y, FRAMEGEN_CAMERA);
    j.triangle(RC_DRAW_TRIANGLE_TEXTURED, wide, y, FRAMEGEN_OBJECT, 100.0f, 0.0f, 10.0f);
    j.triangle(RC_DRAW_TRIANGLE_TEXTURED, small, y, FRAMEGEN_OBJECT, 100.0f, 0.0f, 10.0f);
    // The previous depth is 100 - 250 = -150, so halfway the vertex is at -25, behind the camera.
    j.triangle(RC_DRAW_TRIANGLE_TEXTURED, small, y, FRAMEGEN_OBJECT, 100.0f, -250.0f, 10.0f);   // Zp < 1
    j.triangle(RC_DRAW_TRIANGLE_TEXTURED_GOURAUD, small, y, FRAMEGEN_OBJECT);   // no own motion
    j.triangle(RC_DRAW_TRIANGLE_FLAT, small, y, FRAMEGEN_OBJECT, 100.0f, 0.0f, 10.0f);   // untextured
    j.op(RC_DRAW_RECT_FLAT, {kDx, kDy, 8, 8, 0x03E0});   // left to the warp
    j.op(RC_FILL, {kDx, kDy, 8, 8, 0x03E0});
    solve.prims = 7;
    framegen_warp_pass.solve = &solve;
    framegen_warp_pass.placements = j.placements.data();
    // Set by hand: no warp runs here, the flag alone selects the mode.
    framegen_rerender_state.warp_done = 1;
    framegen_rerender(nullptr, j.finish(), 0.5, 0);
    EXPECT_EQ(framegen_rerender_state.triangles, 1u);
    // Seven triangles, one redrawn. The rectangle and the fill are not in this count.
    EXPECT_EQ(framegen_rerender_state.skipped, 6u);
    EXPECT_EQ(framegen_rerender_state.fills, 0u);
}

// The generated frame goes to the window's back buffer through the output geometry.
TEST_F(FramegenRerenderTest, PresentDrawsTheDisplayedAreaIntoTheWindow) {
    Journal j;
    const FramegenFrameRecord* rec = j.finish();
    ops->fill(0, 0, 512, 256, 0);
    ops->fill(kDx, kDy, kW, kH, 0x001F);   // red
    // Pushes out fills that may still be batched, so that the present reads the finished picture.
    gl_flush_untextured_batch();
    framegen_present(rec, 0, 0, 0, 1);
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    ASSERT_GT(W, 0);
    uint8_t px[4] = {};
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(W / 2, H / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // Full 5-bit red reads as 248 or 255 depending on how it is widened; the bound admits both.
    EXPECT_GE(px[0], 240);
    EXPECT_LE(px[1], 8);
    EXPECT_LE(px[2], 8);
}

// A widescreen frame: the wide surface's own fills are replayed into the wide target given, never
// without one, and not after a warp (the warp already moved the wide picture).
TEST_F(FramegenRerenderTest, WideFillsReplayIntoTheWideTargetOnly) {
    // 426 = 320 + 2 * 53: the 4:3 band covers columns 53 to 372 with a margin on each side.
    ops->set_wide_mode(426, 53);
    ops->add_wide_surface(kDx);
    ASSERT_GE(gl_state.wide_current, 0);
    const GLuint surface = gl_state.wide_slots[gl_state.wide_current].fbo;
    ASSERT_NE(surface, 0u);
    Journal j;
    framegen_start_state(j.rec.draw_state);
    EXPECT_EQ(j.rec.draw_state[18], 1u) << "a wide surface is current at the start";
    EXPECT_EQ(j.rec.draw_state[19], uint32_t(kDx));
    j.op(RC_ADD_WIDE_SURFACE, {kDx});
    // Covers rows 8 to 27, sampled below at row 13. The margin clear covers rows 48 to 57, sampled
    // at row 53.
    j.op(RC_WIDE_FILL, {kDx, kDy, 20, 0x001F});
    j.op(RC_WIDE_CLEAR_MARGINS, {kDx, kDy + 40, 10, 0x03E0, 3});
    const FramegenFrameRecord* rec = j.finish();
    struct Case {
        bool target;
        int warp_done;
        bool replayed;
    };
    const Case cases[] = {{true, 0, true}, {false, 0, false}, {true, 1, false}};
    for (const Case& c : cases) {
        // Blackens the surface before each case; otherwise the first case's colours would remain
        // and look like a replay in the other two.
        gl_wide_fill(kDx, 0, 512, 0);
        framegen_rerender_state.warp_done = c.warp_done;
        framegen_rerender(nullptr, rec, 1.0, c.target ? surface : 0);
        uint8_t fill[4] = {}, left[4] = {}, right[4] = {}, band[4] = {};
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, surface);
        glReadPixels(200, kDy + 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, fill);
        glReadPixels(10, kDy + 45, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
        // Columns 10 and 420 lie in the margins and column 200 in the band, which the margin clear
        // must leave black.
        glReadPixels(420, kDy + 45, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
        glReadPixels(200, kDy + 45, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, band);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        EXPECT_EQ(fill[0] > 200, c.replayed) << "target " << c.target << " warp " << c.warp_done;
        EXPECT_EQ(left[1] > 200, c.replayed) << "left margin, target " << c.target << " warp " << c.warp_done;
        EXPECT_EQ(right[1] > 200, c.replayed) << "right margin, target " << c.target << " warp " << c.warp_done;
        EXPECT_LE(band[1], 8) << "the 4:3 band keeps its picture";
    }
    framegen_rerender_state.warp_done = 0;
}

// A widescreen generated frame is shown from the wide texture given, the whole wide width.
TEST_F(FramegenRerenderTest, WidePresentShowsTheWideTexture) {
    Journal j;
    // Writing through the cast is defined, since the record itself is a non-const member of j.
    FramegenFrameRecord* rec = const_cast<FramegenFrameRecord*>(j.finish());
    rec->wide = 1;
    rec->wide_width = 426;
    rec->wide_x_offset = 53;
    GLuint fbo = 0;
    const GLuint tex = gl_create_texture(GL_RGBA8, 426, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_EQ(gl_create_fbo(&fbo, tex, 0), 1);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // glClear obeys the scissor, which could leave part of the texture unpainted.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);   // blue
    glClear(GL_COLOR_BUFFER_BIT);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    ops->fill(kDx, kDy, kW, kH, 0x001F);   // the 4:3 picture in VRAM is red: not what is shown
    gl_flush_untextured_batch();
    framegen_present(rec, fbo, tex, 0, 0);
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    uint8_t px[4] = {};
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(W / 2, H / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_LE(px[0], 8);
    EXPECT_GE(px[2], 240);
    gl_fn.DeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

TEST_F(FramegenRerenderTest, RestoreWritesTheSavedStateBack) {
    FramegenDrawState saved{};
    ops->set_draw_area(10, 20, 300, 200);
    ops->set_draw_offset(5, 6);
    ops->set_blend(1, 2);
    framegen_start_state(saved.words);
    // Every value saved above is changed, so the checks below cannot pass without a restore.
    ops->set_draw_area(0, 0, 1023, 511);
    ops->set_draw_offset(0, 0);
    ops->set_blend(0, 0);
    // Switched on after the snapshot; the restore must turn it off as well.
    gl_set_precise_xy(1, 1, 2, 3, 4, 5, 6);
    framegen_restore_draw_state(&saved, 0);
    EXPECT_EQ(gl_draw.area_x0, 10);
    // The area is given by its corners: 200 is the bottom edge, not a height added to 20.
    EXPECT_EQ(gl_draw.area_y1, 200);
    EXPECT_EQ(gl_draw.offset_y, 6);
    EXPECT_EQ(gl_draw.blend_on, 1);
    EXPECT_EQ(gl_draw.blend_mode, 2);
    EXPECT_EQ(gl_draw.precise_xy_on, 0);
    // No wide surface was current when the state was saved, so none may be afterwards.
    EXPECT_EQ(gl_state.wide_current, -1);
}

}  // namespace
