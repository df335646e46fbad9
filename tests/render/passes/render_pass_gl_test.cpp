// The GL side of a render pass on the OpenGL backend: the begin's checks, the journal of drawing
// outside the pass rectangle and its undo, a kept local view, backup reuse and the verify check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "runtime/trace/client_path.h"
#include "render/gl_testlib.h"
#include "render/interp_clock_testlib.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_wide.h"
#include "render/passes/pass_generations.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/present/present_interp.h"
#include "render/renderer_setup_seams.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/passes/render_pass_checkpoint.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_state.h"
#include "render/passes/render_pass_run.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"

namespace {

constexpr int KIND_STEREO = 1, KIND_LOCAL = 2;

// A generation whose source is its whole rectangle, captured at scale S.
GenerationOpen whole_rect(int x, int y, int w, int h, int S, int frames) {
    return GenerationOpen{{x, y, w, h}, {x, y, w, h}, 0, w * S, h * S, frames};
}

class RenderPassGl : public GlScaledBackendTest {
protected:
    void SetUp() override {
        GlScaledBackendTest::SetUp();
        if (HasFatalFailure()) return;
        render_pass_guard_reset();
        render_pass_gl_power_on();
    }
    void TearDown() override {
        render_pass_gl_finish(0);
        gl_state.cpu_auth_dual = false;
        unsetenv("PSX_RENDER_PASS_VERIFY");
        render_pass_checkpoint_reset();
        render_pass_gl_release();
        render_pass_gl_power_on();
        render_pass_guard_release_gl();
        render_pass_guard_reset();
        GlScaledBackendTest::TearDown();
    }
    std::string reason() {
        PassGlDiag d{};
        pass_begin_diag(&d);
        return d.reason;
    }
    std::vector<uint16_t> gl_vram() {
        std::vector<uint16_t> out(1024 * 512);
        EXPECT_EQ(fbo_peek(0, 0, 1024, 512, out.data()), 1);
        return out;
    }
    // The raw 16-bit VRAM surface as GL holds it (not packed from the high-resolution one).
    std::vector<uint16_t> raw_vram() {
        std::vector<uint16_t> out(1024 * 512);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.vram_u16_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    // A 426-pixel native widescreen surface (margins of 53) for the display buffer at x = 0, shown
    // by the present.
    GLuint wide_surface() {
        ops->set_wide_mode(426, 53);
        ops->add_wide_surface(0);
        presenter.last_path = PRESENT_PATH_WIDE;
        return gl_wide_surface_at(0);
    }
    // One RGBA8 pixel of the high-resolution surface at VRAM pixel (x, y).
    uint32_t hr_pixel(int x, int y) {
        const int S = gl_state.surface_scale;
        uint32_t p = 0;
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.hr_fbo);
        glReadPixels(x * S, y * S, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return p;
    }
};

TEST_P(RenderPassGl, TheBeginChecksTheRectangleAndRefusesASecondPass) {
    EXPECT_EQ(render_pass_gl_begin(1, 0, 1024, 512, 0, 0, 0, KIND_STEREO), 0);
    EXPECT_EQ(reason(), "rect_range");
    EXPECT_FALSE(render_pass_active());
    for (auto r : {std::vector<int>{0, 0, 0, 10}, {-1, 0, 10, 10}, {0, 500, 10, 13}}) {
        EXPECT_EQ(render_pass_gl_begin(r[0], r[1], r[2], r[3], 0, 0, 0, KIND_STEREO), 0);
        EXPECT_EQ(reason(), "rect_range");
    }
    ASSERT_EQ(render_pass_gl_begin(0, 0, 1024, 512, 0, 0, 0, KIND_STEREO), 1);
    EXPECT_TRUE(render_pass_active());
    EXPECT_EQ(render_pass_gl_begin(0, 0, 16, 16, 0, 0, 0, KIND_STEREO), 0);
    EXPECT_EQ(reason(), "gl_active");
    EXPECT_EQ(local_view_end(1), 0) << "no local view is open";
    render_pass_gl_finish(0);
    EXPECT_FALSE(render_pass_active());
    // A local view needs the CPU-authoritative dual VRAM mode.
    EXPECT_EQ(render_pass_gl_begin(0, 0, 16, 16, 0, 0, 0, KIND_LOCAL), 0);
    EXPECT_EQ(reason(), "gl_status");
    // A 24-bit display takes neither stereo eyes nor local views (its pixels are not colours).
    gl_state.cpu_auth_dual = true;
    EXPECT_EQ(local_view_unavailable(), 0);
    gpu.display_depth = 1;
    EXPECT_EQ(local_view_unavailable(), 1);
    EXPECT_EQ(stereo_unavailable(), 1);
    gpu.display_depth = 0;
}

TEST_P(RenderPassGl, DrawingOutsideIsJournaledOnceAndEverythingComesBack) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_checkpoint_reset();
    ops->fill(0, 0, 1024, 512, 0x1111);
    ops->fill(80, 80, 8, 8, 0x2222);
    const std::vector<uint16_t> cpu_before = vram, gl_before = gl_vram();
    const uint32_t hr_before = hr_pixel(85, 85);
    ASSERT_EQ(render_pass_gl_begin(100, 100, 64, 64, 0, 0, 0, KIND_STEREO), 1);
    ops->fill(110, 110, 16, 16, 0x7C00);
    EXPECT_EQ(pass_journaled(), 0u) << "inside the pass rectangle";
    ops->fill(84, 84, 20, 20, 0x03E0);
    ops->fill(86, 86, 10, 10, 0x001F);
    EXPECT_EQ(pass_journaled(), 1u) << "once per distinct rectangle";
    vram[85 * 1024 + 85] = 0x5555;     // the CPU image's copy of the journaled drawing
    EXPECT_NE(hr_pixel(85, 85), hr_before);
    render_pass_gl_finish(0);
    EXPECT_EQ(vram, cpu_before);
    EXPECT_EQ(gl_vram(), gl_before);
    EXPECT_EQ(hr_pixel(85, 85), hr_before);
    EXPECT_EQ(pass_verify_vram(), 1);
    EXPECT_EQ(render_pass_state.backups.count, 0);
}

TEST_P(RenderPassGl, AKeptLocalViewLeavesOnlyItsColour) {
    ops->fill(0, 0, 1024, 512, 0x1111);
    gl_state.cpu_auth_dual = true;
    const std::vector<uint16_t> cpu_before = vram, gl_before = raw_vram();
    const int S = GetParam();
    const std::vector<uint8_t> stencil_before = gl_test_read_stencil(100 * S, 100 * S, 32 * S);
    const uint32_t hr_before = hr_pixel(110, 110);
    ASSERT_EQ(render_pass_gl_begin(100, 100, 32, 32, 0, 0, 0, KIND_LOCAL), 1) << reason();
    ops->fill(100, 100, 32, 32, 0x8000 | 0x7C00);
    const uint32_t hr_drawn = hr_pixel(110, 110);
    EXPECT_NE(hr_drawn, hr_before);
    vram[110 * 1024 + 110] = 0x5555;   // the CPU image's copy of what the view drew
    EXPECT_EQ(local_view_end(1), 1);
    EXPECT_EQ(pass_local_views_kept(), 1u);
    EXPECT_EQ(hr_pixel(110, 110), hr_drawn) << "the kept colour";
    EXPECT_EQ(vram, cpu_before) << "CPU image";
    EXPECT_EQ(raw_vram(), gl_before) << "16-bit VRAM";
    EXPECT_EQ(gl_test_read_stencil(100 * S, 100 * S, 32 * S), stencil_before);
    EXPECT_NE(gl_state.dirty_tiles[100 / 16] & (1ull << (100 / 16)), 0u) << "the kept tiles are presented";
}

TEST_P(RenderPassGl, AConsecutivePassReusesTheBackupUnlessTheLastWasKept) {
    gl_state.cpu_auth_dual = true;
    ASSERT_EQ(render_pass_gl_begin(0, 0, 64, 64, 0, 0, 1, KIND_LOCAL), 1);
    EXPECT_EQ(local_view_end(0), 1);
    ASSERT_EQ(render_pass_gl_begin(0, 0, 64, 64, 0, 0, 1, KIND_LOCAL), 1);
    EXPECT_EQ(pass_backups_reused(), 1u);
    EXPECT_EQ(local_view_end(1), 1);
    ASSERT_EQ(render_pass_gl_begin(0, 0, 64, 64, 0, 0, 1, KIND_LOCAL), 1);
    EXPECT_EQ(pass_backups_reused(), 1u) << "a kept view invalidates the backup";
    EXPECT_EQ(local_view_end(0), 1);
    ASSERT_EQ(render_pass_gl_begin(0, 0, 32, 64, 0, 0, 1, KIND_LOCAL), 1);
    EXPECT_EQ(pass_backups_reused(), 1u) << "another rectangle";
    EXPECT_EQ(local_view_end(0), 1);
}

TEST_P(RenderPassGl, AGenerationCollectsSortedImagesAndDumpsThemWhenPromoted) {
    const int S = GetParam();
    ScopedTempDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    debug_client_path_set_base_here();
    std::filesystem::create_directory("shots");
    generations_power_on();
    const int32_t slot = generation_choose_capture_slot();
    ASSERT_EQ(generation_open(slot, whole_rect(0, 0, 32, 16, S, 2)), 1);
    const GenerationSlot& g = generation_slots[slot];
    EXPECT_EQ(g.capture_w, 32 * S);
    EXPECT_EQ(g.image_count, 1);
    EXPECT_EQ(generation_add_pass_image(slot, 0xC000), 1);
    EXPECT_EQ(generation_add_pass_image(slot, 0x4000), 1);
    EXPECT_EQ(g.image_count, 3);
    EXPECT_EQ((std::vector<uint32_t>{g.positions[0], g.positions[1], g.positions[2]}),
              (std::vector<uint32_t>{0, 0x4000, 0xC000}));
    uint64_t bytes = 0;
    EXPECT_EQ(pass_image_textures(&bytes), 3u);
    EXPECT_EQ(bytes, uint64_t(3) * 32 * S * 16 * S * 4);
    EXPECT_EQ(pass_dump_arm("shots", 1), 1);
    EXPECT_EQ(generation_promote(slot, 0, 1), 1);
    EXPECT_TRUE(std::filesystem::exists("shots/g000_00_a00000.png"));
    EXPECT_TRUE(std::filesystem::exists("shots/g000_01_a16384.png"));
    EXPECT_TRUE(std::filesystem::exists("shots/g000_02_a49152.png"));
    EXPECT_EQ(pass_dump_count(), 0);
    EXPECT_EQ(generation_add_pass_image(slot, 0x8000), 0) << "a promoted generation takes no images";
    PassDiag d{};
    pass_diag(&d);
    EXPECT_EQ(d.promotions, 1u);
    EXPECT_EQ(d.frame_images, 3u);
    std::filesystem::current_path(old);
    debug_client_path_set_base_here();
    generations_release_gl();
    generations_power_on();
}

TEST_P(RenderPassGl, APromotedGenerationPresentsBracketingImagesUntilItExpires) {
    const int S = GetParam();
    interp_power_on();
    testing::internal::CaptureStdout();
    set_interpolation(true, 120, 0, 60, 2);   // hold mode
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(interp_capture(gl_state.hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 1), 1);
    InterpStats st{};
    interp_stats(&st);
    ASSERT_EQ(st.capture_w, 320 * S) << "the generation and the interpolation capture agree in size";
    generations_power_on();
    const int32_t slot = generation_choose_capture_slot();
    ASSERT_EQ(generation_open(slot, whole_rect(0, 0, 320, 240, S, 1)), 1);
    EXPECT_EQ(generation_present(0.5), 0) << "not promoted yet";
    ASSERT_EQ(generation_add_pass_image(slot, 0x8000), 1);
    ASSERT_EQ(generation_promote(slot, 100, 100), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(generation_present(175), 1);    // position 0.75: held at the pass image
    EXPECT_EQ(generation_present(210), 1);    // 1.1: late
    EXPECT_EQ(generation_present(500), 1);    // 4.0: the last image
    EXPECT_EQ(generation_present(502), 0);    // 4.02: expired
    EXPECT_EQ(generation_present(150), 0) << "an expired generation presents nothing";
    testing::internal::GetCapturedStdout();
    PassDiag d{};
    pass_diag(&d);
    EXPECT_EQ(d.pass_presents, 3u);
    EXPECT_EQ(d.blended_presents, 0u) << "hold mode never blends";
    EXPECT_EQ(d.late_presents, 2u);
    EXPECT_EQ(d.expired, 1u);
    EXPECT_EQ(generation_slots[slot].valid, 0);
    generations_release_gl();
    generations_power_on();
    interp_power_on();
}

// Begin and finish put back what the renderer and the presenter remember of VRAM: the dirty tiles
// and the present memo, so that a pass is not taken for a change of the picture.
TEST_P(RenderPassGl, APassLeavesTheDirtyTilesAndThePresentMemoAsTheyWere) {
    PresenterState& p = presenter;
    p.last_path = PRESENT_PATH_OVERSIZE;
    p.last_x = 0, p.last_y = 0, p.last_w = 320, p.last_h = 240;
    p.force_full = 0;
    gl_flush_cpu_vram_writes();
    std::memset(gl_state.dirty_tiles, 0, sizeof gl_state.dirty_tiles);
    ASSERT_EQ(render_pass_gl_begin(0, 0, 64, 64, 0, 0, 0, KIND_STEREO), 1) << reason();
    ops->fill(0, 0, 64, 64, 0x7C00);
    gl_flush_untextured_batch();
    uint64_t any = 0;
    for (uint64_t row : gl_state.dirty_tiles) any |= row;
    ASSERT_NE(any, 0u) << "the pass's drawing marked tiles";
    p.force_full = 2;
    render_pass_gl_finish(0);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(gl_state.dirty_tiles[r], 0u) << r;
    EXPECT_EQ(p.last_path, int(PRESENT_PATH_OVERSIZE));
    EXPECT_EQ(p.last_w, 320);
    EXPECT_EQ(p.force_full, 0);
    EXPECT_EQ(gl_cpu_writes_count(), 0);
}

// A native widescreen surface under the rectangle (while the present shows wide surfaces) has its
// rows backed up over the whole wide width and put back: colour and stencil, or only the stencil
// for a kept local view; its rows then count as changed for the wide present.
TEST_P(RenderPassGl, TheWideSurfaceUnderThePassComesBack) {
    const int I = gl_state.internal_scale;
    const GLuint surface = wide_surface();
    ASSERT_NE(surface, 0u);
    gl_wide_fill(0, 0, 512, 0x001F);
    gl_state.cpu_auth_dual = true;
    auto wide_red = [&](int x, int y) {
        uint8_t px[4] = {};
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, surface);
        glReadPixels(x * I, y * I, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px[0] > 127 ? 255 : 0;
    };
    ASSERT_EQ(wide_red(400, 120), 255);
    for (const int keep : {0, 1}) {
        gl_wide_fill(0, 0, 512, 0x001F);
        gl_flush_cpu_vram_writes();
        std::memset(gl_state.dirty_tiles, 0, sizeof gl_state.dirty_tiles);
        ASSERT_EQ(render_pass_gl_begin(0, 100, 320, 40, 0, 0, 0, KIND_LOCAL), 1) << reason();
        PassGlDiag d{};
        pass_begin_diag(&d);
        EXPECT_EQ(d.wide, 1);
        EXPECT_EQ(d.requested_w, 426 * I) << "the whole wide width";
        gl_wide_fill(0, 100, 40, 0x03E0);   // the pass draws green over its rows
        gl_wide_fill(0, 300, 4, 0x03E0);    // and outside them, which the pass does not own
        ASSERT_EQ(wide_red(400, 120), 0);
        EXPECT_EQ(local_view_end(keep), 1);
        EXPECT_EQ(wide_red(400, 120), keep ? 0 : 255) << "keep " << keep;
        EXPECT_EQ(wide_red(10, 100), keep ? 0 : 255) << "keep " << keep;
        EXPECT_EQ(wide_red(10, 99), 255) << "a row above the pass was never touched";
        EXPECT_EQ(gl_state.dirty_tiles[100 / 16], ~0ull) << "the restored rows are presented again";
        EXPECT_EQ(gl_state.dirty_tiles[139 / 16], ~0ull);
    }
    // Another surface now registered at x: the backup is not put into it.
    presenter.last_path = PRESENT_PATH_OVERSIZE;
    ASSERT_EQ(render_pass_gl_begin(0, 100, 320, 40, 0, 0, 0, KIND_LOCAL), 1) << reason();
    PassGlDiag d{};
    pass_begin_diag(&d);
    EXPECT_EQ(d.wide, 0) << "the present does not show wide surfaces";
    EXPECT_EQ(local_view_end(0), 1);
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderPassGl, testing::Values(1, 2));

// Frame passes in front of hold-mode interpolation with the flip-aware source: the generation a
// capturing pass opens is promoted at the guest's next flip and shown by the cadence; presents
// that fall due while passes run come from it too.
constexpr uint64_t GUEST_PERIOD = 1000000000ull / 60, PRESENT_PERIOD = 1000000000ull / 120;

class RenderPassFrames : public RenderPassGl {
protected:
    void SetUp() override {
        RenderPassGl::SetUp();
        if (HasFatalFailure()) return;
        interp_test_begin();
        generations_power_on();
        testing::internal::CaptureStdout();
        set_interpolation(true, 120, 0, 60, 2);
        set_interpolation_source(1);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        generations_release_gl();
        generations_power_on();
        interp_test_end();
        RenderPassGl::TearDown();
    }
    // A guest frame on screen: VRAM (0, 0, 320, 240) in one colour, captured as a flip at display
    // position (pos_x, 0).
    void show(uint16_t colour, int pos_x = 0) {
        ops->fill(0, 0, 320, 240, colour);
        gl_flush_untextured_batch();
        ASSERT_EQ(interp_capture(gl_state.hr_fbo, 0, 0, 320, 240, 0, 1, 0, pos_x, 0, 1), 1);
    }
    // One frame pass drawn by the host: its position and colour.
    void pass(int capture, uint32_t position, uint16_t colour) {
        ASSERT_EQ(pass_begin(0, 0, 320, 240, capture, 1, capture ? 0 : 1), 1) << reason();
        ops->fill(0, 0, 320, 240, colour);
        pass_end(position, 1);
    }
    // The window's centre pixel after the last present, each channel taken as on or off:
    // 0xRRGGBB with every channel 0x00 or 0xFF.
    static uint32_t centre() { return window_pixel(0.5); }
    // The same at a fraction of the window's width on its middle row.
    static uint32_t window_pixel(double fx) {
        int w = 0, h = 0;
        const uint8_t* f = present_kept_frame(&w, &h);
        if (f == nullptr) return 0xFFFFFFFFu;
        const uint8_t* c = f + (size_t(h / 2) * w + size_t(fx * w)) * 3;
        return (c[0] > 127 ? 0xFF0000u : 0) | (c[1] > 127 ? 0xFF00u : 0) | (c[2] > 127 ? 0xFFu : 0);
    }
    static PassDiag diag() {
        PassDiag d{};
        pass_diag(&d);
        return d;
    }
};

TEST_P(RenderPassFrames, AGenerationIsPromotedAtTheNextFlipAndPresentedByTheCadence) {
    show(0x001F);   // red
    ASSERT_EQ(pass_ready(), 1);
    const int32_t slot = generation_choose_capture_slot();
    pass(1, 0x4000, 0x7C00);   // blue at 1/4
    pass(0, 0xC000, 0x7FFF);   // white at 3/4
    ASSERT_EQ(generation_slots[slot].image_count, 3);
    EXPECT_EQ(pass_backups_reused(), 1u) << "the second pass of the frame";
    show(0x03E0);   // the next guest frame (green) flips: the generation is chosen
    EXPECT_EQ(diag().promotions, 0u) << "promoted by the cadence, not at the flip";
    interp_run_cadence();
    PassDiag d = diag();
    EXPECT_EQ(d.promotions, 1u);
    EXPECT_EQ(d.pass_presents, 2u) << "both presents of the frame";
    EXPECT_EQ(d.frame_images, 3u);
    EXPECT_EQ(centre(), 0xFFFFFFu) << "position 1.0 holds the last image";
    const GenerationSlot& g = generation_slots[slot];
    ASSERT_EQ(g.promoted, 1);
    EXPECT_NEAR(g.duration, double(GUEST_PERIOD), 1.0);
    // Opened without flip-shown, the base image became the frame shown at the promotion.
    EXPECT_EQ(generation_present(g.start), 1);
    EXPECT_EQ(centre(), 0x00FF00u);

    // Presents due while passes run: one period after the window, then, after a long stall, only
    // up to one guest frame past the window.
    pass_service_presents();
    EXPECT_EQ(diag().early_presents, 0u) << "nothing due yet";
    interp_fake_ns += PRESENT_PERIOD;
    pass_service_presents();
    EXPECT_EQ(diag().early_presents, 1u);
    interp_fake_ns += 10 * GUEST_PERIOD;
    pass_service_presents();
    d = diag();
    EXPECT_EQ(d.early_presents, 2u) << "missed periods skipped up to the deadline";
    EXPECT_EQ(d.pass_presents, 5u);
    render_pass_open(0, 0, 16, 16);
    interp_fake_ns += 10 * GUEST_PERIOD;
    pass_service_presents();
    render_pass_close();
    EXPECT_EQ(diag().early_presents, 2u) << "not while a pass is in progress";

    // A flip at another buffer position matches nothing: the current generation stops.
    show(0x001F, 320);
    EXPECT_EQ(diag().unmatched_flips, 1u);
    EXPECT_EQ(g.valid, 0);
    EXPECT_EQ(generation_present(g.start), 0);
}

TEST_P(RenderPassFrames, StaleOrUnmatchedGenerationsAreNotPromoted) {
    show(0x001F);
    const int32_t slot = generation_choose_capture_slot();
    pass(1, 0x8000, 0x7C00);
    // With flip-shown the generation matches a present from the other buffer position only.
    pass_set_flip_shown(1);
    const int32_t shown = generation_choose_capture_slot();
    ASSERT_NE(shown, slot);
    pass(1, 0x8000, 0x7C00);
    pass_set_flip_shown(0);
    show(0x03E0, 0);   // same position: only the generation opened without flip-shown matches
    interp_run_cadence();
    EXPECT_EQ(generation_slots[slot].promoted, 1);
    EXPECT_EQ(generation_slots[shown].promoted, 0);
    EXPECT_EQ(generation_slots[shown].valid, 1);
    show(0x001F, 320);  // another position: the flip-shown one
    interp_run_cadence();
    EXPECT_EQ(generation_slots[shown].promoted, 1);
    EXPECT_EQ(generation_slots[slot].valid, 0) << "the old current slot is cleared";
    EXPECT_EQ(diag().promotions, 2u);

    // A generation opened more than frames x 4 VBlanks before the flip, or (the clock having gone
    // back) after it, is dropped there and never promoted.
    const uint64_t cycles = psx_cycle_count;
    for (const int64_t age : {int64_t(4) * vblank_cycles + 1, int64_t(-1)}) {
        const uint64_t opened = psx_cycle_count = 10000000;
        const int32_t stale = generation_choose_capture_slot();
        pass(1, 0x8000, 0x7C00);
        ASSERT_EQ(generation_slots[stale].valid, 1);
        psx_cycle_count = opened + uint64_t(age);
        show(0x001F, 0);
        EXPECT_EQ(generation_slots[stale].valid, 0) << age;
    }
    psx_cycle_count = cycles;
    EXPECT_EQ(diag().promotions, 2u);

    // Interpolation switched: every slot goes.
    testing::internal::CaptureStdout();
    set_interpolation(true, 120, 0, 50, 2);
    testing::internal::GetCapturedStdout();
    for (const GenerationSlot& s : generation_slots) EXPECT_EQ(s.valid, 0);
}

// A frame pass crops its generation to the display area of the last VRAM-surface present, which
// must lie inside the pass rectangle; the diagnostics say what the begin saw.
TEST_P(RenderPassFrames, TheGenerationTakesThePresentsDisplayArea) {
    const int S = GetParam();
    PresenterState& p = presenter;
    p.offset_x = 8, p.offset_y = 4, p.offset_w = 64, p.offset_h = 32;
    ops->fill(0, 0, 1024, 512, 0x001F);
    gl_flush_untextured_batch();
    ASSERT_EQ(interp_capture(gl_state.hr_fbo, 108, 104, 64, 32, 0, 1, 0, 108, 104, 1), 1);
    const int32_t slot = generation_choose_capture_slot();
    ASSERT_EQ(pass_begin(100, 100, 80, 48, 1, 1, 0), 1) << reason();
    PassGlDiag d{};
    pass_begin_diag(&d);
    EXPECT_EQ(d.requested_w, 64 * S);
    EXPECT_EQ(d.requested_h, 32 * S);
    EXPECT_EQ(d.capture_w, 64 * S);
    EXPECT_EQ(d.hr_scale, S);
    EXPECT_EQ(d.generation, slot);
    EXPECT_EQ(d.fbo_status, uint32_t(GL_FRAMEBUFFER_COMPLETE)) << "backup targets were made";
    EXPECT_EQ(d.gl_error, 0u);
    EXPECT_EQ((std::vector<int>{d.generation_rect[0], d.generation_rect[1], d.generation_rect[2],
                                d.generation_rect[3]}),
              (std::vector<int>{108, 104, 64, 32}));
    pass_end(0, 0);
    const GenerationSlot& g = generation_slots[slot];
    EXPECT_EQ((std::vector<int>{g.source_x, g.source_y, g.source_w, g.source_h, g.rect_x, g.rect_w}),
              (std::vector<int>{108, 104, 64, 32, 100, 80}));
    EXPECT_EQ(g.capture_w, 64 * S);
    EXPECT_GT(pass_texture_creations(), 0u);

    p.offset_w = 80;   // 8 + 80 reaches past the rectangle
    EXPECT_EQ(pass_begin(100, 100, 80, 48, 1, 1, 0), 0);
    EXPECT_EQ(reason(), "present_crop");
    EXPECT_FALSE(render_pass_active());
    p.offset_x = -1, p.offset_w = 64;
    EXPECT_EQ(pass_begin(100, 100, 80, 48, 1, 1, 0), 0);
    EXPECT_EQ(reason(), "present_crop");
    ASSERT_EQ(render_pass_gl_begin(100, 100, 80, 48, 0, 0, 0, KIND_STEREO), 1) << "a stereo eye takes no crop";
    render_pass_gl_finish(0);
}

// While the present shows a native widescreen surface, a frame pass's generation is captured from
// that surface over its whole wide width, and the surface comes back after the pass.
TEST_P(RenderPassFrames, AWideGenerationComesFromTheWideSurface) {
    const int I = gl_state.internal_scale;
    const GLuint surface = wide_surface();
    ASSERT_NE(surface, 0u);
    // The 4:3 band lies in VRAM, the margins on the wide surface.
    auto paint = [&](uint16_t band, uint16_t margins) {
        gl_wide_fill(0, 0, 240, margins);
        ops->fill(0, 0, 320, 240, band);
        gl_flush_untextured_batch();
    };
    paint(0x001F, 0x7C00);   // red, blue margins
    ASSERT_EQ(interp_capture(surface, 0, 0, 426, 240, 0, 0, 1, 0, 0, 1), 1);
    const int32_t slot = generation_choose_capture_slot();
    ASSERT_EQ(pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << reason();
    paint(0x03E0, 0x7FFF);   // the pass draws green, white margins
    pass_end(0x8000, 1);
    const GenerationSlot& g = generation_slots[slot];
    EXPECT_EQ(g.wide, 1);
    EXPECT_EQ(g.capture_w, 426 * I);
    EXPECT_EQ(g.capture_h, 240 * I);
    ASSERT_EQ(g.image_count, 2);
    ASSERT_EQ(interp_capture(surface, 0, 0, 426, 240, 0, 0, 1, 0, 0, 1), 1);   // the next flip
    interp_run_cadence();
    EXPECT_EQ(diag().pass_presents, 2u);
    EXPECT_EQ(centre(), 0x00FF00u) << "the pass image";
    EXPECT_EQ(window_pixel(0.03), 0xFFFFFFu) << "its margin, from the wide surface";
    EXPECT_EQ(generation_present(g.start), 1);
    EXPECT_EQ(centre(), 0xFF0000u) << "the base image: the frame as it came back";
    EXPECT_EQ(window_pixel(0.03), 0x0000FFu);
}

// The whole chain with the controller as the caller's runner: a guest routine sends a GP0 fill
// inside a frame pass, the pass image joins the generation, the machine comes back, and the
// presents due meanwhile are served.
int32_t run_fill(CpuContext* cpu, void*, uint32_t) {
    bios_dispatch(cpu, 0x80010000, 0);
    return 1;
}

TEST_P(RenderPassFrames, AFramePassRunsAGuestRoutineThatDraws) {
    interp_test_power_on();
    gpu_state_blob_reset();
    render_pass_reset();
    render_pass_checkpoint_reset();
    const RenderBackendOps* previous = g_render_ops;
    g_render_ops = ops;
    load_guest("pass_fill.bin", 0x10000);
    show(0x001F);
    interp_run_cadence();   // the window of the red frame
    const uint64_t presents = presenter.presents;
    const uint32_t red = hr_pixel(160, 120);
    render_pass_plan_opened(1);
    const int32_t slot = generation_choose_capture_slot();
    RenderPassRequest req{16, 0x8000, 0, 0, 320, 240};
    interp_fake_ns += PRESENT_PERIOD;   // one present falls due while the pass runs
    const int32_t ok = frame_pass_run(&g_cpu, &req, run_fill, nullptr);
    g_render_ops = previous;
    RenderPassStats st{};
    render_pass_stats_copy(&st);
    ASSERT_EQ(ok, 1) << st.last_failure.reason << " " << st.last_failure.gl.reason;
    EXPECT_EQ(st.passes, 1u);
    EXPECT_EQ(st.dropped[4], 0u) << "GP0 words pass";
    const GenerationSlot& g = generation_slots[slot];
    ASSERT_EQ(g.image_count, 2);
    EXPECT_EQ(g.positions[1], 0x8000u);
    EXPECT_EQ(hr_pixel(160, 120), red) << "VRAM is red again";
    EXPECT_EQ(presenter.presents, presents) << "no generation is promoted yet: nothing to present early";
    // The next flip promotes it; the cadence shows the blue pass image at position 1/2.
    show(0x001F);
    interp_run_cadence();
    EXPECT_EQ(diag().pass_presents, 2u);
    EXPECT_EQ(centre(), 0x0000FFu);
}

INSTANTIATE_TEST_SUITE_P(Scales, RenderPassFrames, testing::Values(1, 2));

}  // namespace
