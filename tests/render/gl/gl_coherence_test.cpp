// CPU/GL VRAM coherence: the pending CPU-write list, wrapped transfers, the upload's colour and
// stencil, present dirty tiles, peeks (also through the render-thread ring), the aspect clamp and
// the lazy read-back of what GL drew.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

struct Rect { int x0, y0, x1, y1; };

std::vector<Rect> pending() {
    std::vector<Rect> out;
    for (int i = 0; i < gl_cpu_writes_count(); i++) {
        const VramRect& r = gl_cpu_writes()[i];
        out.push_back(Rect{r.x0, r.y0, r.x1, r.y1});
    }
    return out;
}

bool operator==(const Rect& a, const Rect& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }
void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ")"; }

TEST(GlCoherenceTables, PendingWritesMergeAndWrap) {
    gl_state_reset();   // no pipeline
    gl_cpu_writes_clear();
    gl_queue_cpu_vram_write(0, 0, 9, 9);
    gl_queue_cpu_vram_write(10, 0, 19, 9);
    EXPECT_EQ(pending(), (std::vector<Rect>{{0, 0, 19, 9}}));
    gl_queue_cpu_vram_write(2, 2, 3, 3);
    EXPECT_EQ(pending(), (std::vector<Rect>{{0, 0, 19, 9}}));

    // Without a pipeline a 17th distinct rectangle folds everything into one box.
    gl_cpu_writes_clear();
    for (int i = 0; i < 17; i++) gl_queue_cpu_vram_write(i * 20, i * 20, i * 20 + 5, i * 20 + 5);
    EXPECT_EQ(pending(), (std::vector<Rect>{{0, 0, 325, 325}}));

    // A rectangle reaching past the left or top edge is cut there: the upload reads the CPU image
    // over it.
    gl_cpu_writes_clear();
    gl_queue_cpu_vram_write(-5, -3, 3, 2);
    gl_queue_cpu_vram_write(1000, 500, 1100, 600);
    gl_queue_cpu_vram_write(-10, 0, -1, 5);
    EXPECT_EQ(pending(), (std::vector<Rect>{{0, 0, 3, 2}, {1000, 500, 1023, 511}}));

    gl_cpu_writes_clear();
    gl_queue_cpu_vram_write_wrapped(1020, 510, 8, 4);
    EXPECT_EQ(pending(), (std::vector<Rect>{{1020, 510, 1023, 511}, {0, 510, 3, 511}, {1020, 0, 1023, 1}, {0, 0, 3, 1}}));
    gl_cpu_writes_clear();
}

TEST(GlCoherenceTables, AspectClampKeepsTheWideSurfaceWithinTheLimit) {
    gl_state_reset();
    gl_state.gl_ready = true;   // the clamp makes no GL call
    gl_state.gpu_max_dim = 4096;
    gl_state.internal_scale = 8;
    struct Case { int w, h, expect_w, expect_h, changed; };
    const Case cases[] = {{32, 9, 511, 240, 1}, {16, 9, 16, 9, 0}, {4, 3, 4, 3, 0}};
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        EXPECT_EQ(gl_clamp_aspect_to_gpu_limit(320, &w, &h), c.changed) << c.w << ":" << c.h;
        EXPECT_EQ(w, c.expect_w) << c.w << ":" << c.h;
        EXPECT_EQ(h, c.expect_h) << c.w << ":" << c.h;
    }
    gl_state.gpu_max_dim = 0;
    int w = 32, h = 9;
    EXPECT_EQ(gl_clamp_aspect_to_gpu_limit(320, &w, &h), 0) << "no known limit";
    gl_state_reset();
}

class GlCoherence : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;

    void SetUp() override {
        ops = gl_test_backend(vram);
        ASSERT_NE(ops, nullptr);
    }
    void TearDown() override {
        gl_threaded.refuse_next = 0;
        gl_test_backend_end();
    }
};

TEST_F(GlCoherence, SeventeenthRectangleFlushesFirstWithThePipelineReady) {
    flush_cpu_uploads();
    for (int i = 0; i < 16; i++) gl_queue_cpu_vram_write(i * 20, 0, i * 20 + 5, 5);
    EXPECT_EQ(gl_cpu_writes_count(), 16);
    gl_queue_cpu_vram_write(400, 400, 401, 401);
    EXPECT_EQ(pending(), (std::vector<Rect>{{400, 400, 401, 401}}));
}

TEST_F(GlCoherence, RectanglePastTheTopLeftEdgeUploadsOnlyVram) {
    flush_cpu_uploads();
    vram[0] = 0x0123;
    gl_queue_cpu_vram_write(-5, -3, 3, 2);   // the upload must not read before the CPU image
    flush_cpu_uploads();
    uint16_t out = 0;
    EXPECT_EQ(fbo_peek(0, 0, 1, 1, &out), 1);
    EXPECT_EQ(out, 0x0123);
}

TEST_F(GlCoherence, UploadConvertsColourMaskAndStencil) {
    const uint16_t px[2] = {0x8000, 0x7FFF};
    ops->upload(10, 20, 2, 1, px);
    flush_cpu_uploads();
    std::vector<uint8_t> tex(1024 * 512 * 4);
    glBindTexture(GL_TEXTURE_2D, gl_state.vram_rgba_texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const uint8_t* a = &tex[(20 * 1024 + 10) * 4];
    EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ((std::vector<int>{a[4], a[5], a[6], a[7]}), (std::vector<int>{248, 248, 248, 0}));
    const std::vector<uint8_t> stencil = gl_test_read_stencil(10, 20, 2);
    EXPECT_EQ(stencil[0] & 1, 1);
    EXPECT_EQ(stencil[1] & 1, 0);
}

TEST_F(GlCoherence, PresentDirtyTilesAreCheckedPerTile) {
    for (uint64_t& row : gl_state.dirty_tiles) row = 0;
    gl_state.dirty_tiles[0] = 2;   // tile (1, 0) only
    EXPECT_EQ(present_rect_dirty(0, 0, 16, 16), 0);
    EXPECT_EQ(present_rect_dirty(0, 0, 17, 16), 1);
    EXPECT_EQ(present_rect_dirty(-100, 0, 50, 16), 0);
    EXPECT_EQ(present_rect_dirty(16, 0, 0, 16), 0);
    invalidate_present();
    EXPECT_EQ(present_rect_dirty(1000, 500, 24, 12), 1);
}

TEST_F(GlCoherence, PeekRefusesOutsideVramAndReadsWhatGlHolds) {
    uint16_t out[30] = {};
    EXPECT_EQ(fbo_peek(1000, 0, 30, 1, out), 0);
    EXPECT_EQ(fbo_peek(0, 0, 0, 1, out), 0);
    ops->fill(0, 0, 8, 1, 0x1234);
    EXPECT_EQ(fbo_peek(0, 0, 8, 1, out), 1);
    EXPECT_EQ(out[7], 0x1234);
}

// While frame generation draws into its own targets nothing is packed; the rectangle waits.
TEST_F(GlCoherence, NoPackWhileDrawingIsRedirected) {
    vram_rect_accumulate(&gl_coh.vram_pack_rect, 0, 0, 7, 7);
    gl_coh.drawing_redirected = true;
    gl_pack_vram_rect();
    EXPECT_TRUE(gl_coh.vram_pack_rect.valid);
    gl_coh.drawing_redirected = false;
    gl_pack_vram_rect();
    EXPECT_FALSE(gl_coh.vram_pack_rect.valid);
}

// A queued peek has run on the render thread when it returns (the requester's buffer is filled);
// a record the render-thread ring refuses is a failed peek, not a queued one.
TEST_F(GlCoherence, QueuedPeekReportsARefusedRingRecordAsFailure) {
    uint16_t out[4] = {};
    ops->fill(0, 0, 4, 1, 0x1234);
    EXPECT_EQ(gl_queue_fbo_peek(0, 0, 4, 1, out), 1) << "direct";
    EXPECT_EQ(out[3], 0x1234);
    ASSERT_TRUE(gl_start_render_thread(2));
    gl_backend_ops()->fill(0, 0, 4, 1, 0x0421);
    EXPECT_EQ(gl_queue_fbo_peek(0, 0, 4, 1, out), 1) << "queued";
    EXPECT_EQ(out[3], 0x0421);
    gl_threaded.refuse_next = 1;
    EXPECT_EQ(gl_queue_fbo_peek(0, 0, 4, 1, out), 0) << "refused";
    EXPECT_EQ(gl_queue_fbo_peek(1000, 0, 30, 1, out), 0) << "checked before the ring";
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_EQ(st.acquires, 0u) << "no peek took the context";
    gl_threaded_leave();
}

TEST_F(GlCoherence, GuestUploadThenDrawThenCpuReadReturnsTheDrawnPixels) {
    std::vector<uint16_t> block(32 * 32, 0x0155);
    ops->upload(100, 100, 32, 32, block.data());
    ops->set_blend(0, 0);
    ops->draw_rect_flat(108, 108, 8, 8, 0x7C00);
    EXPECT_EQ(vram[110 * 1024 + 110], 0x0155) << "the CPU image is read back lazily";
    EXPECT_EQ(ops->vram_read(110, 110), 0x7C00);
    EXPECT_EQ(vram[110 * 1024 + 110], 0x7C00);
    EXPECT_EQ(ops->vram_read(101, 101), 0x0155);
    std::vector<uint16_t> out(32 * 32);
    ops->vram_transfer_out(100, 100, 32, 32, out.data());
    EXPECT_EQ(out[8 * 32 + 8], 0x7C00);
    EXPECT_EQ(out[0], 0x0155);
}

}  // namespace

namespace {

// In HD-texture mode the CPU image owns VRAM: the software rasterizer draws into it, nothing is
// read back from the surface, and a pack uploads the 16-bit texture from the CPU image.
TEST_F(GlCoherence, HdTextureModeKeepsTheCpuImageAuthoritative) {
    ops->fill(0, 0, 16, 16, 0x0011);
    set_hd_texture_mode(1);
    EXPECT_TRUE(gl_state.hd_texture_mode);
    EXPECT_EQ(vram[5 * 1024 + 5], 0x0011) << "switching on secured the GPU-drawn pixels first";
    ops->draw_rect_flat(0, 0, 8, 8, 0x7C00);
    EXPECT_EQ(vram[2 * 1024 + 2], 0x7C00) << "the software rasterizer drew into the CPU image";
    EXPECT_FALSE(gl_coh.gpu_drawn_pending);
    vram[3 * 1024 + 3] = 0x1357;   // a CPU-side change GL has not seen
    uint16_t out[4] = {};
    EXPECT_EQ(fbo_peek(0, 3, 4, 1, out), 1);
    EXPECT_EQ(out[3], 0x1357) << "the pack took the CPU image";
    EXPECT_EQ(ops->vram_read(3, 3), 0x1357);
    set_hd_texture_mode(0);
    EXPECT_FALSE(gl_state.hd_texture_mode);
    EXPECT_EQ(ops->vram_read(3, 3), 0x1357) << "switching off re-staged the CPU image";
}

TEST_F(GlCoherence, DualModeDropsTheReadBack) {
    ops->draw_rect_flat(0, 0, 8, 8, 0x7C00);
    EXPECT_TRUE(gl_coh.gpu_drawn_pending);
    EXPECT_EQ(set_cpu_auth_dual(1), 1);
    EXPECT_FALSE(gl_coh.gpu_drawn_pending);
    EXPECT_EQ(gl_cpu_auth_dual(), 1);
    ops->draw_rect_flat(20, 0, 8, 8, 0x03E0);
    EXPECT_EQ(vram[2 * 1024 + 22], 0x03E0) << "the software rasterizer owns VRAM";
    EXPECT_EQ(set_cpu_auth_dual(0), 0);
}

}  // namespace

namespace {

// After a snapshot load the whole CPU image reaches GL; sync_cpu brings what GL drew back.
TEST_F(GlCoherence, RestageAndSyncBringTheTwoImagesTogether) {
    ops->draw_rect_flat(0, 0, 4, 4, 0x7C00);
    vram[300 * 1024 + 300] = 0x2468;   // as a snapshot load writes the CPU image
    restage_vram_after_savestate();
    uint16_t out = 0;
    EXPECT_EQ(fbo_peek(300, 300, 1, 1, &out), 1);
    EXPECT_EQ(out, 0x2468);
    EXPECT_EQ(vram[0], 0) << "the restage replaced GL's pixels with the CPU image's";
    EXPECT_EQ(fbo_peek(0, 0, 1, 1, &out), 1);
    EXPECT_EQ(out, 0);
    ops->draw_rect_flat(8, 8, 4, 4, 0x03E0);
    EXPECT_EQ(vram[9 * 1024 + 9], 0);
    sync_cpu();
    EXPECT_EQ(vram[9 * 1024 + 9], 0x03E0);
    EXPECT_FALSE(gl_coh.gpu_drawn_pending);
}

}  // namespace
