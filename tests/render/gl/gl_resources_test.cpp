// GL resource helpers: the present dirty-tile bitmap, scratch growth within the GPU limit, the
// tiled stencil stamp from the mask bit, and the pending stencil rectangles of wide surfaces.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide_stencil.h"

namespace {

// Tiles are 16 pixels square: 32 rows of 64 bits cover the 1024x512 VRAM. Rectangles are
// inclusive, and the last argument marks (1) or clears (0).
TEST(GlTiles, MarkAndClear) {
    gl_state_reset();
    gl_mark_vram_tiles(0, 0, 1023, 511, 1);
    for (uint64_t row : gl_state.dirty_tiles) EXPECT_EQ(row, ~0ull);
    gl_mark_vram_tiles(0, 0, 1023, 511, 0);
    for (uint64_t row : gl_state.dirty_tiles) EXPECT_EQ(row, 0u);
    // The clearing call above is not counted, just the marking one.
    EXPECT_EQ(gl_state.tile_set_calls, 1u);

    // A 2x2 rectangle across a tile corner touches tiles 0 and 1 in both directions, which gives
    // binary 11 in rows 0 and 1.
    gl_mark_vram_tiles(15, 15, 16, 16, 1);
    EXPECT_EQ(gl_state.dirty_tiles[0], 3u);
    EXPECT_EQ(gl_state.dirty_tiles[1], 3u);
    for (int r = 2; r < 32; r++) EXPECT_EQ(gl_state.dirty_tiles[r], 0u) << r;

    // Clamped to VRAM; a rectangle left empty by the clamp changes nothing.
    gl_mark_vram_tiles(1000, 500, 5000, 900, 1);
    // x runs from 1000 to the clamped 1023, tiles 62 and 63; y from 500 to 511 is row 31.
    EXPECT_EQ(gl_state.dirty_tiles[31], 3ull << 62);
    gl_mark_vram_tiles(-50, -50, -1, 10, 1);
    EXPECT_EQ(gl_state.dirty_tiles[0], 3u);
    gl_mark_vram_tiles(16, 0, 16, 0, 0);
    EXPECT_EQ(gl_state.dirty_tiles[0], 1u);
    // Three marking calls changed something. The one wholly left of VRAM and the two clears do not
    // count.
    EXPECT_EQ(gl_state.tile_set_calls, 3u);
    gl_state_reset();
}

TEST(GlScratch, RefusalPrintedOnce) {
    gl_state_reset();
    gl_state.gpu_max_dim = 4096;
    GlScratch sc{};
    sc.width = 64;
    sc.height = 32;
    for (int attempt = 0; attempt < 3; attempt++) {
        // Each dimension grows to the larger of the old and the wanted size, so 5000x16 on a 64x32
        // scratch asks for 5000x32. The reported flag lives beside the sizes and silences the
        // second and third attempt.
        testing::internal::CaptureStdout();
        EXPECT_EQ(gl_ensure_scratch_texture(&sc.texture, &sc.width, &sc.height, 5000, 16,
                                            "copy/stencil scratch", &sc.reported),
                  0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, attempt == 0 ? "tanvelisk: GL copy/stencil scratch 5000x32 refused (GPU limit 4096); "
                                      "kept at 64x32\n"
                                    : "");
        EXPECT_EQ(sc.width, 64);
        EXPECT_EQ(sc.height, 32);
    }
    // Already large enough: nothing to do, no GL needed.
    EXPECT_EQ(gl_ensure_scratch_texture(&sc.texture, &sc.width, &sc.height, 10, 10, "x", &sc.reported), 1);
    gl_state_reset();
}

TEST(GlWideStencil, PendingRectanglesAndSplitFlush) {
    gl_state_reset();
    // The surface is 1000 wide with margins of 100, so the centre is x 100..900. Right and bottom
    // edges are exclusive here, unlike in the tile calls.
    gl_state.wide_width = 1000;
    gl_state.wide_margin = 100;
    gl_wide_stencil_pending_add(4, 0, 0, 10, 10);   // no such surface
    // Clipped to the surface on adding: -20 becomes 0 and 600 becomes 512.
    gl_wide_stencil_pending_add(1, -20, 5, 50, 600);
    GlStencilRect p = gl_state.wide_pending[1];
    EXPECT_EQ(p.x0, 0);
    EXPECT_EQ(p.x1, 50);
    EXPECT_EQ(p.y0, 5);
    EXPECT_EQ(p.y1, 512);
    // One box is kept per surface, so the union of 0..50 and 900..1000 is the whole width,
    // including the gap between them.
    gl_wide_stencil_pending_add(1, 900, 0, 2000, 20);   // union
    p = gl_state.wide_pending[1];
    EXPECT_EQ(p.x0, 0);
    EXPECT_EQ(p.x1, 1000);
    EXPECT_EQ(p.y0, 0);
    EXPECT_EQ(p.y1, 512);
    gl_wide_stencil_pending_add(1, 1000, 0, 1200, 20);   // empty after clipping
    EXPECT_EQ(gl_state.wide_pending[1].x1, 1000);

    // A whole-surface rectangle flushed with the split: both margins stamped, the centre kept.
    gl_wide_stencil_flush(1, 1);
    EXPECT_EQ(gl_state.stamps_made, 2u);
    EXPECT_EQ(gl_state.stamped_area, 2u * 100 * 512);
    EXPECT_EQ(gl_state.centre_kept, 1u);
    p = gl_state.wide_pending[1];
    EXPECT_EQ(p.x0, 100);
    EXPECT_EQ(p.x1, 900);
    // Without the split the rest goes at once and the rectangle empties.
    gl_wide_stencil_flush(1, 0);
    // The centre adds 800 x 512 to the two margins of 100 x 512, so in total each pixel of the
    // 1000x512 surface was stamped once.
    EXPECT_EQ(gl_state.stamps_made, 3u);
    EXPECT_EQ(gl_state.stamped_area, 2u * 100 * 512 + 800u * 512);
    EXPECT_GE(gl_state.wide_pending[1].x0, gl_state.wide_pending[1].x1);
    gl_wide_stencil_flush(1, 1);   // empty: nothing
    EXPECT_EQ(gl_state.stamps_made, 3u);

    // A margin-only rectangle under the split is emptied, not kept.
    gl_wide_stencil_pending_add(2, 10, 0, 60, 8);
    // The rectangle 10..60 lies inside the left margin 0..100, so no centre part is left and
    // centre_kept stays at 1.
    gl_wide_stencil_flush(2, 1);
    EXPECT_EQ(gl_state.centre_kept, 1u);
    EXPECT_GE(gl_state.wide_pending[2].x0, gl_state.wide_pending[2].x1);
    gl_state_reset();
}

TEST(GlWideStencil, StampSplitsIntoTilesAndFollowsMaskBit) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_create(), 1);
    // Wider than one 2048 scratch tile, so the stamp needs a second column for x 2048..2999.
    // Errors in the tile offset would show there.
    const int W = 3000, H = 600;
    // Alpha (the mask bit) set on a diagonal pattern, reaching into the second tile column.
    std::vector<uint8_t> pixels(size_t(W) * H * 4, 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if ((x + 3 * y) % 7 == 0) pixels[(size_t(y) * W + x) * 4 + 3] = 255;
    GLuint tex = gl_create_texture(GL_RGBA8, W, H, GL_RGBA, GL_UNSIGNED_BYTE);
    // Relies on gl_create_texture leaving the new texture bound.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    GLuint rb = 0;
    gl_fn.GenRenderbuffers(1, &rb);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, rb);
    gl_fn.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    GLuint fbo = 0;
    ASSERT_EQ(gl_create_fbo(&fbo, tex, rb), 1);
    // Stencil starts with every bit set, so bit 0 must be cleared where alpha is clear.
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearStencil(0xFF);
    // glClear obeys the stencil write mask, so the mask has to be open for all eight bits to be
    // set.
    glStencilMask(0xFF);
    glClear(GL_STENCIL_BUFFER_BIT);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);

    gl_copy_stencil_scratch(fbo, W, H, 0, 0, W, H);
    EXPECT_EQ(gl_state.stencil_scratch.width, 2048);
    EXPECT_EQ(gl_state.stencil_scratch.height, 600);

    std::vector<uint8_t> stencil(size_t(W) * H);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Rows of single bytes are packed without padding, to match the index y * W + x; the GL
    // default of 4 is put back afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    int wrong = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int want = pixels[(size_t(y) * W + x) * 4 + 3] ? 1 : 0;
            // The counter goes up for each mismatch, but the first five alone are printed, so a
            // total failure does not flood the log.
            if ((stencil[size_t(y) * W + x] & 1) != want && wrong++ < 5) ADD_FAILURE() << x << "," << y;
            // Only bit 0 is written.
            if ((stencil[size_t(y) * W + x] & 0xFE) != 0xFE && wrong++ < 5) ADD_FAILURE() << "bits " << x << "," << y;
        }
    EXPECT_EQ(wrong, 0);
    // GL state is left reset.
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    GLint prog = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    EXPECT_EQ(prog, 0);
    gl_test_shutdown();
}

TEST(GlPrograms, CompileAndLinkFailuresAndDualSource) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_create(), 1);
    const char* vs = "#version 330\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char* fs = "#version 330\nout vec4 frag;\nout vec4 blend_factor;\n"
                     "void main() { frag = vec4(1.0); blend_factor = vec4(0.5); }\n";
    const char* broken = "#version 330\nvoid main() { this is not glsl; }\n";
    // Valid GLSL that compiles, but without main the program cannot link, so it reaches the second
    // kind of failure.
    const char* no_main = "#version 330\nvoid helper() {}\n";
    struct Case {
        const char *vs, *fs;
        const char* printed;   // start of the line, "" for none
    };
    const Case cases[] = {
        {vs, fs, ""},
        {broken, fs, "tanvelisk: GL shader compile failed: "},
        {vs, broken, "tanvelisk: GL shader compile failed: "},
        {no_main, fs, "tanvelisk: GL program link failed: "},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const GLuint program = gl_compile_program(c.vs, c.fs, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(program != 0, c.printed[0] == '\0') << out;
        // An empty prefix matches any output, so the first row is judged by its program handle and
        // output indices.
        EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
        if (program != 0) {
            EXPECT_EQ(glGetFragDataIndex(program, "frag"), 0);
            // Dual-source blending needs the second output at index 1 of the same colour number;
            // index 0 would make it an ordinary output.
            EXPECT_EQ(glGetFragDataIndex(program, "blend_factor"), 1);
        }
    }
    // The renderer's own textured program must have the same binding.
    EXPECT_EQ(glGetFragDataIndex(gl_state.textured_program, "blend_factor"), 1);
    gl_test_shutdown();
}

TEST(GlCpuWrites, QueueMergesAndOverflows) {
    gl_state_reset();
    gl_cpu_writes_clear();
    gl_queue_cpu_vram_write(0, 0, 9, 9);
    gl_queue_cpu_vram_write(10, 0, 19, 9);   // same rows, touching: widened
    ASSERT_EQ(gl_cpu_writes_count(), 1);
    EXPECT_EQ(gl_cpu_writes()[0].x1, 19);
    gl_queue_cpu_vram_write(5, 5, 6, 6);      // contained
    gl_queue_cpu_vram_write(30, 0, 20, 9);    // empty
    EXPECT_EQ(gl_cpu_writes_count(), 1);
    // The columns are 6 wide and 20 apart, so none touch and none merge: 15 more entries make 16.
    // Their bottom edge of 2000 is clamped to 511.
    for (int i = 0; i < 15; i++) gl_queue_cpu_vram_write(100 + 20 * i, 100, 105 + 20 * i, 2000);
    EXPECT_EQ(gl_cpu_writes_count(), 16);
    EXPECT_EQ(gl_cpu_writes()[1].y1, 511);
    // Without a ready pipeline a 17th folds everything into one box.
    gl_queue_cpu_vram_write(1000, 300, 1010, 310);
    ASSERT_EQ(gl_cpu_writes_count(), 1);
    const VramRect b = gl_cpu_writes()[0];
    // The box spans everything queued: left and top from the first write, right edge 1010 from the
    // new one, bottom 511 from the columns.
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.x1, 1010);
    EXPECT_EQ(b.y1, 511);
    gl_cpu_writes_clear();
}

}  // namespace
