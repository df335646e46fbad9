// Native widescreen on the OpenGL backend at internal scales 1 and 2: primitives drawn into a
// tracked display buffer reach its wide surface shifted by the margin, the class and stretch
// rules, wide fast, the wide queue, fills and margins, the GPU limit and the fifth buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_targets.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_runs.h"
#include "render/gl/gl_wide.h"
#include "render/present/present_windows.h"
#include "render/threaded/render_thread.h"
#include "render/gl/gl_wide_queue.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

constexpr int kW = 426, kM = 53;   // a 320-pixel display at 16:9: 53 extra pixels per side
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

// The widescreen engine's answers the class reads: no packet, no textured edges.
void engine_plain() {
    gpu.gp0_cmd_buf[0] = 0;
    gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
    ws_set_textured_edges(false, 0);
}

class GlWide : public GlScaledBackendTest {
protected:
    int I = 1;

    void SetUp() override {
        I = GetParam();
        engine_plain();
        // A surface in use keeps primitives whole at 1x (the runs cannot reach past VRAM's edges),
        // so the widescreen-off reference is drawn through the same whole-primitive path.
        gl_runs_disabled = true;
        GlScaledBackendTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(gl_state.internal_scale, I);
        ops->set_modulation_color(128, 128, 128, 0);
        ops->set_blend(0, 0);
        ops->set_mask_bits(0, 0);
        set_wide_fast(1);
    }
    void TearDown() override {
        gl_runs_disabled = false;
        engine_plain();
        render_thread_pretend_current(false);
        present_release_hires_windows();
        gl_state.hires_window = false;
        GlScaledBackendTest::TearDown();
    }

    // The surface of display buffer x as BGRA at the internal scale (0 pixels: no surface).
    std::vector<uint32_t> surface(int x, int* pixels) {
        const int W = gl_state.wide_width;
        std::vector<uint32_t> out(size_t(W) * I * 512 * I, 0);
        *pixels = ops->render_wide_display(out.data(), W * I * 4, x, 0, 512);
        return out;
    }
    // 15-bit colour of surface pixel (sx, y) in 1x units (alpha dropped).
    uint16_t at(const std::vector<uint32_t>& s, int sx, int y) {
        const uint32_t p = s[size_t(y * I) * gl_state.wide_width * I + size_t(sx * I)];
        const int b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
        return uint16_t((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
    }
    std::vector<uint16_t> read_vram() {
        std::vector<uint16_t> out(1024 * 512);
        ops->vram_transfer_out(0, 0, 1024, 512, out.data());
        return out;
    }
    // A command list with parts beyond both 4:3 edges of the buffer at x = 0.
    void draw_list() {
        ops->draw_triangle_flat(-40, 10, 360, 10, -40, 60, kRed);
        ops->draw_triangle_gouraud(100, 100, kGreen, 200, 100, kGreen, 100, 150, kBlue);
        ops->draw_rect_flat(300, 200, 50, 20, kBlue);
        ops->draw_line_flat(-20, 300, 340, 300, kGreen);
    }
};

TEST_P(GlWide, PrimitivesReachTheWideSurfaceShiftedByTheMarginAndVramIsUnchanged) {
    draw_list();
    const std::vector<uint16_t> plain = read_vram();

    ops->fill(0, 0, 1024, 512, 0);
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(0);
    ASSERT_EQ(gl_wide_surface_current(), 1);
    draw_list();
    int pixels = 0;
    const std::vector<uint32_t> s = surface(0, &pixels);
    ASSERT_EQ(pixels, kW * I * 512 * I);
    EXPECT_EQ(gl_wide_queue_size(), 0) << "reading the surface replays the queue";
    EXPECT_EQ(at(s, 100 + kM, 20), kRed) << "inside the 4:3 band";
    EXPECT_EQ(at(s, -30 + kM, 12), kRed) << "beyond the left 4:3 edge";
    EXPECT_EQ(at(s, 330 + kM, 11), kRed) << "beyond the right 4:3 edge";
    EXPECT_EQ(at(s, 5, 12), 0) << "left of the primitive";
    EXPECT_NE(at(s, 150 + kM, 110), 0) << "the Gouraud triangle reached the surface";
    EXPECT_EQ(at(s, 320 + kM, 210), kBlue);
    EXPECT_EQ(at(s, -10 + kM, 300), kGreen) << "a line beyond the left edge";
    for (int y : {20, 110, 210})
        for (int x : {0, 100, 319}) {
            const uint16_t v = plain[size_t(y) * 1024 + x] & 0x7FFF;
            if (v == 0) continue;
            EXPECT_EQ(at(s, x + kM, y), v) << "band pixel " << x << "," << y;
        }
    EXPECT_EQ(read_vram(), plain) << "VRAM is what the same list draws with widescreen off";
}

// The same with a surface only 320 wide and a margin of 53: the 4:3 band is 214 columns and
// what lies beyond it still lands in the margins.
TEST_P(GlWide, NarrowSurfaceKeepsTheMarginShift) {
    draw_list();
    const std::vector<uint16_t> plain = read_vram();
    ops->fill(0, 0, 1024, 512, 0);
    ops->set_wide_mode(320, kM);
    ops->add_wide_surface(0);
    draw_list();
    int pixels = 0;
    const std::vector<uint32_t> s = surface(0, &pixels);
    ASSERT_EQ(pixels, 320 * I * 512 * I);
    EXPECT_EQ(at(s, -30 + kM, 12), kRed) << "beyond the left edge";
    EXPECT_EQ(at(s, 250 + kM, 11), kRed) << "beyond the band's right edge";
    EXPECT_EQ(at(s, 100 + kM, 20), kRed);
    EXPECT_EQ(read_vram(), plain);
}

TEST_P(GlWide, WithZeroWidthNothingIsStretchedQueuedOrCleared) {
    ops->set_wide_mode(0, 0);
    ops->add_wide_surface(0);
    EXPECT_EQ(gl_wide_surface_current(), 0);
    draw_list();
    gl_flush_untextured_batch();
    EXPECT_EQ(gl_wide_queue_size(), 0);
    EXPECT_EQ(gl_wide.stretched_draws, 0u);
    // wide_fill only flushes the textured batch (and the queue).
    std::vector<uint16_t> tex(16 * 16, 0x03E0);
    ops->upload(512, 0, 16, 16, tex.data());
    ops->draw_rect_textured(0, 0, 8, 8, 0, 0, 0, 0, 0x108);
    ASSERT_GT(gl_textured.count, 0);
    ops->wide_fill(0, 0, 100, kRed);
    EXPECT_EQ(gl_textured.count, 0);
    for (const GlWideSlot& w : gl_state.wide_slots) EXPECT_EQ(w.fbo, 0u);
    // wide_clear_margins with no margin does nothing at all, not even a flush.
    ops->draw_triangle_flat(0, 0, 8, 0, 0, 8, kRed);
    const int held = gl_untextured.count;
    ASSERT_GT(held, 0);
    ops->wide_clear_margins(0, 0, 100, kRed, 3);
    EXPECT_EQ(gl_untextured.count, held);
}

TEST_P(GlWide, BoundsClassIsInclusiveAtTheThreshold) {
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(64);
    gl_wide_settings.class_mode = 0;
    const float edge = float(64 + kW - 2 * kM + 24);
    struct Case {
        float lo, hi;
        int cls;
    };
    const Case cases[] = {
        {70, edge, 1},  {70, edge + 1, 0},  {64 - 24, 100, 1}, {64 - 25, 100, 0}, {100, 200, 1},
    };
    for (const Case& c : cases) {
        const float x[3] = {c.lo, c.hi, c.lo};
        EXPECT_EQ(gl_native_wide_class(3, x, 0), c.cls) << c.lo << ".." << c.hi;
    }
    gpu_set_wide_present_flag(1);
    const float far[3] = {0, 1000, 0};
    EXPECT_EQ(gl_native_wide_class(3, far, 0), 1) << "the wide-present flag makes every primitive class 1";
    EXPECT_EQ(gl_native_wide_class(3, far, 1), 0) << "unless the caller skips that test";
    gpu_set_wide_present_flag(0);
}

// On the render thread the class comes from the widescreen answers the ring delivered: the
// present-parameters record and the site tag of the command being run.
TEST_P(GlWide, RenderThreadClassUsesTheDeliveredCopies) {
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(0);
    const float x[3] = {0, 100, 0};
    render_thread_pretend_current(true);
    gl_wide_store_present_params(1, 0, 0);
    EXPECT_EQ(gl_native_wide_class(3, x, 0), 1) << "the delivered wide-present flag";
    gl_wide_store_present_params(0, 0, 0);
    gl_wide_set_site_tag(1, 0, 2);
    EXPECT_EQ(gl_native_wide_class(3, x, 0), 2) << "the tag's class";
    gl_wide_set_site_tag(0, 0, 2);
    EXPECT_EQ(gl_native_wide_class(3, x, 0), 0) << "no valid tag";
    gl_wide_settings.class_mode = 0;
    gl_wide_set_site_tag(1, 1, 0);
    EXPECT_EQ(gl_native_wide_class(3, x, 0), 0) << "a tagged sprite";
    gl_wide_set_site_tag(1, 0, 0);
    EXPECT_EQ(gl_native_wide_class(3, x, 0), 1);
    render_thread_pretend_current(false);
    gpu_set_wide_present_flag(1);
    gl_wide_store_present_params(0, 0, 0);
    EXPECT_EQ(gl_native_wide_class(3, x, 0), 1) << "the emulation thread asks the GPU";
    gpu_set_wide_present_flag(0);
}

TEST_P(GlWide, ClassTwoLeavesTheBandAndPushesTheRestOutward) {
    ops->set_wide_mode(kW, kM);
    auto draw_with = [&](int cls) {
        ops->fill(0, 0, 1024, 512, 0);
        ops->wide_fill(0, 0, 512, 0);
        ops->add_wide_surface(0);
        if (cls == 2) {
            ws_set_textured_edges(true, 0);
            gpu.gp0_cmd_buf[0] = 0x24808080;   // a textured polygon packet
        }
        const float x[3] = {-40, 360, -40};
        EXPECT_EQ(gl_native_wide_class(3, x, 0), cls);
        // A band beyond both edges (its edges inside the 4:3 band are horizontal).
        ops->draw_triangle_flat(-40, 10, 360, 10, -40, 60, kRed);
        ops->draw_triangle_flat(360, 10, -40, 60, 360, 60, kRed);
        ops->draw_triangle_gouraud(40, 100, kGreen, 280, 100, kBlue, 40, 160, kRed);
        int pixels = 0;
        std::vector<uint32_t> s = surface(0, &pixels);
        engine_plain();
        return s;
    };
    const std::vector<uint32_t> plain = draw_with(0), pushed = draw_with(2);
    for (int y = 10; y < 160; y++)
        for (int x = 0; x < 320; x++)
            if (at(plain, x + kM, y) != at(pushed, x + kM, y)) {
                ADD_FAILURE() << "band pixel " << x << "," << y << " moved";
                return;
            }
    EXPECT_EQ(at(plain, 5, 12), 0);
    EXPECT_EQ(at(pushed, 5, 12), kRed) << "the part beyond the left edge moved outward";
    EXPECT_GT(gl_wide.stretched_draws, 0u);
}

TEST_P(GlWide, BatchInsideTheBandReachesOnlyVramWhenWideFastApplies) {
    gl_wide_settings.stretch_on = 0;   // untextured batches take the wide-fast test with the stretch off
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(0);
    ops->draw_triangle_flat(10, 10, 300, 10, 10, 100, kRed);
    gl_flush_untextured_batch();
    EXPECT_EQ(gl_wide_queue_size(), 0);
    // The surface itself holds nothing there; reading it copies the band from VRAM first.
    gl_flush_wide_queue();
    uint8_t px[4] = {1, 1, 1, 1};
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.wide_slots[gl_state.wide_current].fbo);
    glReadPixels((20 + kM) * I, 20 * I, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(px[0] | px[1] | px[2], 0) << "no wide drawing";
    int pixels = 0;
    std::vector<uint32_t> s = surface(0, &pixels);
    EXPECT_EQ(at(s, 20 + kM, 20), kRed) << "the 4:3 band copied from VRAM at read time";
    EXPECT_EQ(ops->vram_read(20, 20), kRed);

    set_wide_fast(0);
    ops->draw_triangle_flat(10, 10, 300, 10, 10, 100, kGreen);
    s = surface(0, &pixels);
    EXPECT_EQ(at(s, 20 + kM, 20), kGreen) << "without wide fast the surface gets it";
}

TEST_P(GlWide, QueueReplaysInQueueOrder) {
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(0);
    ops->draw_triangle_flat(0, 0, 200, 0, 0, 200, kRed);
    ops->set_blend(1, 1);   // a new batch key: a second queue item
    ops->draw_triangle_flat(0, 0, 100, 0, 0, 100, kGreen);
    gl_flush_untextured_batch();
    ASSERT_EQ(gl_wide_queue_size(), 2);
    EXPECT_EQ(gl_wide_queue_items()[0].blend, -1);
    EXPECT_EQ(gl_wide_queue_items()[1].blend, 1);
    int pixels = 0;
    const std::vector<uint32_t> s = surface(0, &pixels);
    EXPECT_EQ(at(s, 10 + kM, 10), uint16_t(kRed | kGreen)) << "the additive item drew over the first";
    EXPECT_EQ(at(s, 150 + kM, 10), kRed);
}

TEST_P(GlWide, FailedAppendDrawsTheBatchAtOnce) {
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(0);
    ops->draw_triangle_flat(0, 0, 200, 0, 0, 200, kRed);
    gl_flush_untextured_batch();
    ASSERT_EQ(gl_wide_queue_size(), 1);
    gl_wide_queue_fail_appends = 1;
    ops->draw_triangle_flat(0, 0, 100, 0, 0, 100, kGreen);
    gl_flush_untextured_batch();
    EXPECT_EQ(gl_wide_queue_size(), 0) << "the queue was flushed first";
    GLuint fbo = gl_state.wide_slots[gl_state.wide_current].fbo;
    std::vector<uint8_t> px(4);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels((10 + kM) * I, 10 * I, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(px[1], 248) << "drawn on the surface without the queue";
    EXPECT_EQ(px[0], 0) << "after the queued item";
}

// Textured batches reach the surface with their textures, queued or drawn at once, opaque and
// semi-transparent.
TEST_P(GlWide, TexturedBatchesReachTheSurface) {
    std::vector<uint16_t> tex(16 * 16, 0x03E0);   // green texels at (512, 0), 15-bit page
    ops->upload(512, 0, 16, 16, tex.data());
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(0);
    ops->wide_fill(0, 0, 512, kRed);
    ops->set_modulation_color(128, 128, 128, 1);
    ops->draw_rect_textured(-10, 10, 16, 8, 0, 0, 0, 0, 0x108);   // starts beyond the left edge
    gl_flush_textured_batch();
    EXPECT_EQ(gl_wide_queue_size(), 1);
    EXPECT_EQ(gl_wide_queue_items()[0].kind, 1);
    gl_wide_queue_fail_appends = 1;
    ops->draw_rect_textured(-10, 30, 16, 8, 0, 0, 0, 0, 0x108);
    gl_flush_textured_batch();
    std::vector<uint16_t> semi(16 * 16, 0x83E0);   // green texels with the semi-transparency bit
    ops->upload(528, 0, 16, 16, semi.data());
    ops->set_blend(1, 1);   // additive over the red surface
    ops->draw_rect_textured(-10, 50, 16, 8, 16, 0, 0, 0, 0x108);
    gl_flush_textured_batch();
    int pixels = 0;
    const std::vector<uint32_t> s = surface(0, &pixels);
    EXPECT_EQ(at(s, -5 + kM, 12), kGreen) << "queued";
    EXPECT_EQ(at(s, -5 + kM, 32), kGreen) << "drawn at once";
    EXPECT_EQ(at(s, -5 + kM, 52), uint16_t(kGreen | kRed)) << "added to the surface";
    EXPECT_EQ(at(s, -11 + kM, 12), kRed);
}

TEST_P(GlWide, FillAndMarginClearsOnTheSurface) {
    ops->set_wide_mode(kW, kM);
    ops->wide_fill(0, 20, 10, uint16_t(0x8000 | kBlue));
    ops->wide_clear_margins(0, 40, 10, kRed, 1);
    ops->wide_clear_margins(0, 60, 10, kGreen, 2);
    int pixels = 0;
    const std::vector<uint32_t> s = surface(0, &pixels);
    ASSERT_GT(pixels, 0) << "the fill made the surface";
    EXPECT_EQ(at(s, 0, 25), kBlue);
    EXPECT_EQ(at(s, kW - 1, 29), kBlue);
    EXPECT_EQ(at(s, 0, 30), 0);
    EXPECT_EQ(at(s, kM - 1, 45), kRed);
    EXPECT_EQ(at(s, kM, 45), 0) << "the band is left alone";
    EXPECT_EQ(at(s, kW - 1, 45), 0) << "only the left margin";
    EXPECT_EQ(at(s, kW - kM, 65), kGreen);
    EXPECT_EQ(at(s, kW - kM - 1, 65), 0);
}

TEST_P(GlWide, FifthDisplayBufferGetsNoSurface) {
    ops->set_wide_mode(kW, kM);
    for (int x : {0, 320, 640, 700}) {
        ops->add_wide_surface(x);
        EXPECT_EQ(gl_wide_surface_current(), 1) << x;
    }
    ops->add_wide_surface(900);
    EXPECT_EQ(gl_wide_surface_current(), 0);
    ops->draw_triangle_flat(900, 0, 1000, 0, 900, 100, kRed);
    gl_flush_untextured_batch();
    EXPECT_EQ(gl_wide_queue_size(), 0) << "no wide drawing";
    int pixels = 0;
    surface(900, &pixels);
    EXPECT_EQ(pixels, 0);
    ops->set_wide_mode(0, 0);
    for (const GlWideSlot& w : gl_state.wide_slots) EXPECT_EQ(w.fbo, 0u) << "width 0 destroys the surfaces";
}

// Drawing with check-mask off leaves the surface's stencil pending; the next batch drawn with
// check-mask on rebuilds it first, above scale 1 and only when wide fast does not apply.
TEST_P(GlWide, CheckMaskBatchRebuildsThePendingSurfaceStencil) {
    set_wide_fast(0);
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(0);
    const int cur = gl_state.wide_current;
    ASSERT_GE(cur, 0);
    ops->draw_triangle_flat(10, 10, 60, 10, 10, 60, kRed);
    gl_flush_untextured_batch();
    const GlStencilRect p = gl_state.wide_pending[cur];
    EXPECT_EQ(p.x0, 10 + kM - 2);
    EXPECT_EQ(p.x1, 60 + kM + 3);
    EXPECT_EQ(p.y0, 8);
    EXPECT_EQ(p.y1, 63);
    const uint64_t stamps = gl_state.stamps_made;
    ops->set_mask_bits(0, 1);
    ops->draw_triangle_flat(100, 10, 160, 10, 100, 60, kGreen);
    gl_flush_untextured_batch();
    if (I > 1) {
        EXPECT_GT(gl_state.stamps_made, stamps);
        EXPECT_EQ(gl_wide_queue_size(), 1) << "the queue was replayed before the rebuild";
    } else {
        EXPECT_EQ(gl_state.stamps_made, stamps) << "at scale 1 the full rebuild takes care of it";
    }
    const GlStencilRect& after = gl_state.wide_pending[cur];
    EXPECT_FALSE(after.x0 < after.x1) << "the rebuild emptied the pending rectangle";
}

// In high-resolution window mode the queue takes every eligible batch with its wide parameters
// and, without a current surface, batches over a window surface for the windows alone; the
// replay draws the window surfaces, then the native-wide surfaces.
TEST_P(GlWide, WindowModeQueuesForTheWindowSurfacesToo) {
    GlRendererState& s = gl_state;
    s.hires_window = true;
    const HiresWindow* window = hires_window_for(0, 512);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->x0, 0);
    ASSERT_EQ(window->x1, 512);
    const GLuint fbo = window->fbo;
    ops->set_wide_mode(kW, kM);
    ops->add_wide_surface(0);
    ops->draw_triangle_flat(0, 0, 100, 0, 0, 100, kRed);
    ops->wide_reset();
    ops->set_draw_area(600, 0, 1023, 511);   // a draw area over no window: not queued
    ops->draw_triangle_flat(600, 0, 700, 0, 600, 100, kGreen);
    ops->set_draw_area(0, 0, 1023, 511);
    ops->set_blend(1, 1);
    ops->draw_triangle_flat(200, 0, 300, 0, 200, 100, kBlue);
    gl_flush_untextured_batch();
    ASSERT_EQ(gl_wide_queue_size(), 2);
    EXPECT_NE(gl_wide_queue_items()[0].surface, 0u);
    EXPECT_EQ(gl_wide_queue_items()[1].surface, 0u) << "for the window surfaces only";
    gl_flush_wide_queue();
    EXPECT_EQ(gl_wide_queue_size(), 0);
    auto pixel = [&](GLuint target, int x, int y) {
        uint8_t px[4] = {};
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, target);
        glReadPixels(x * I, y * I, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return uint16_t((px[0] >> 3) | ((px[1] >> 3) << 5) | ((px[2] >> 3) << 10));
    };
    EXPECT_EQ(pixel(fbo, 10, 10), kRed);
    EXPECT_EQ(pixel(fbo, 210, 10), kBlue);
    const GLuint surface = gl_state.wide_slots[0].fbo;
    EXPECT_EQ(pixel(surface, 10 + kM, 10), kRed);
    EXPECT_EQ(pixel(surface, 210 + kM, 10), 0) << "the window-only item stays off the wide surface";
    present_release_hires_windows();
    s.hires_window = false;
}

INSTANTIATE_TEST_SUITE_P(Scales, GlWide, testing::Values(1, 2));

// A surface larger than the GPU limit is not made: one message per width, no wide present.
TEST(GlWideLimit, SurfaceOverTheGpuLimitIsRefusedWithOneMessagePerWidth) {
    std::vector<uint16_t> vram;
    setenv("PSX_GL_MAX_DIM", "500", 1);
    const RenderBackendOps* ops = gl_test_backend(vram, 1);
    unsetenv("PSX_GL_MAX_DIM");
    ASSERT_NE(ops, nullptr);
    ASSERT_EQ(gl_state.gpu_max_dim, 500);
    ops->set_wide_mode(kW, kM);
    testing::internal::CaptureStdout();
    ops->add_wide_surface(0);
    ops->add_wide_surface(0);
    ops->wide_fill(0, 0, 10, kRed);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "tanvelisk: GL native-wide surface 426x512 at 1x exceeds the GPU limit 500; presenting 4:3\n");
    EXPECT_EQ(gl_wide_surface_current(), 0);
    std::vector<uint32_t> dst(size_t(kW) * 512);
    EXPECT_EQ(ops->render_wide_display(dst.data(), kW * 4, 0, 0, 512), 0) << "the display presents at 4:3";
    testing::internal::CaptureStdout();
    ops->set_wide_mode(kW + 2, kM + 1);
    ops->add_wide_surface(0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("surface 428x512"), std::string::npos) << "a new width prints again";
    gl_test_backend_end();
}

}  // namespace
