// The GL side of a render pass on the OpenGL backend: the begin's checks, the journal of drawing
// outside the pass rectangle and its undo, a kept local view, backup reuse and the verify check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "diagnostics/client_path.h"
#include "gl_testlib.h"
#include "render/pass_generations.h"
#include "render/present_interp.h"
#include "render/renderer_setup_seams.h"
#include "render/gl_coherence.h"
#include "render/gl_entry.h"
#include "render/gl_state.h"
#include "render/render_pass_checkpoint.h"
#include "render/render_pass_gl.h"
#include "render/render_pass_state.h"
#include "runtime/gpu/backend.h"

namespace {

// Last argument of render_pass_gl_begin. The tests close a stereo pass with render_pass_gl_finish,
// which undoes its drawing, and a local view with local_view_end, whose argument decides whether
// the drawn colour stays.
constexpr int KIND_STEREO = 1, KIND_LOCAL = 2;

// A generation whose source is its whole rectangle, captured at scale S.
GenerationOpen whole_rect(int x, int y, int w, int h, int S, int frames) {
    // Both rectangles are the same and the capture size is in scaled pixels: 32x16 at scale 2 is
    // captured as 64x32.
    return GenerationOpen{{x, y, w, h}, {x, y, w, h}, 0, w * S, h * S, frames};
}

class RenderPassGl : public GlScaledBackendTest {
protected:
    void SetUp() override {
        GlScaledBackendTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this check keeps
        // the pass setup from running without a working backend.
        if (HasFatalFailure()) return;
        render_pass_guard_reset();
        render_pass_gl_power_on();
    }
    void TearDown() override {
        // Closes a pass that a failed test left open, before its backups and GL objects are
        // released. The base TearDown comes last because those releases still need the backend.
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
    // The whole 1024x512 VRAM as 16-bit pixels packed from the high-resolution surface, so it
    // follows that surface's colour where raw_vram() may not.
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
        // The surface holds integers, so GL needs the GL_RED_INTEGER format here; plain GL_RED
        // would be an error.
        glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    // One RGBA8 pixel of the high-resolution surface at VRAM pixel (x, y).
    uint32_t hr_pixel(int x, int y) {
        const int S = gl_state.surface_scale;
        uint32_t p = 0;
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.hr_fbo);
        // Takes the first texel of the pixel's S by S block. Callers compare the packed value just
        // for equality, so its byte order does not matter.
        glReadPixels(x * S, y * S, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return p;
    }
};

TEST_P(RenderPassGl, TheBeginChecksTheRectangleAndRefusesASecondPass) {
    // 1 + 1024 is one column past the edge of VRAM. The begin must refuse the rectangle, not clip
    // it, and leave no pass active.
    EXPECT_EQ(render_pass_gl_begin(1, 0, 1024, 512, 0, 0, 0, KIND_STEREO), 0);
    EXPECT_EQ(reason(), "rect_range");
    EXPECT_FALSE(render_pass_active());
    // A zero width, a negative x, and rows that end at 513 of 512.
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
}

TEST_P(RenderPassGl, DrawingOutsideIsJournaledOnceAndEverythingComesBack) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_checkpoint_reset();
    ops->fill(0, 0, 1024, 512, 0x1111);
    // The patch covers 80 to 87, so the probe pixel (85,85) has a different colour from its
    // surroundings, and the undo has to bring back more than one flat background.
    ops->fill(80, 80, 8, 8, 0x2222);
    const std::vector<uint16_t> cpu_before = vram, gl_before = gl_vram();
    const uint32_t hr_before = hr_pixel(85, 85);
    ASSERT_EQ(render_pass_gl_begin(100, 100, 64, 64, 0, 0, 0, KIND_STEREO), 1);
    ops->fill(110, 110, 16, 16, 0x7C00);
    EXPECT_EQ(pass_journaled(), 0u) << "inside the pass rectangle";
    // Covers 84 to 103 and so overlaps the pass corner at 100, but most of it lies outside and has
    // to be saved first.
    ops->fill(84, 84, 20, 20, 0x03E0);
    // 86 to 95 lies wholly inside the area just journaled. Saving it again would record pixels
    // already drawn over, so the count stays at 1.
    ops->fill(86, 86, 10, 10, 0x001F);
    EXPECT_EQ(pass_journaled(), 1u) << "once per distinct rectangle";
    vram[85 * 1024 + 85] = 0x5555;     // the CPU image's copy of the journaled drawing
    // Proves that the drawing reached the surface; otherwise the comparisons after the finish
    // would pass with nothing to undo.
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
    // The 16-bit surface is read directly because gl_vram() packs the high-resolution one, which
    // is meant to keep the view's colour and so would differ.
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
    // Tiles are 16 pixels square, with one word per row and one bit per column. Pixel (100,100) is
    // in tile (6,6), so bit 6 of word 6 must be set.
    EXPECT_NE(gl_state.dirty_tiles[100 / 16] & (1ull << (100 / 16)), 0u) << "the kept tiles are presented";
}

TEST_P(RenderPassGl, AConsecutivePassReusesTheBackupUnlessTheLastWasKept) {
    gl_state.cpu_auth_dual = true;
    ASSERT_EQ(render_pass_gl_begin(0, 0, 64, 64, 0, 0, 1, KIND_LOCAL), 1);
    EXPECT_EQ(local_view_end(0), 1);
    // The last view was dropped, so the surface again matches its backup, and the same rectangle
    // can use that backup without a new copy.
    ASSERT_EQ(render_pass_gl_begin(0, 0, 64, 64, 0, 0, 1, KIND_LOCAL), 1);
    EXPECT_EQ(pass_backups_reused(), 1u);
    EXPECT_EQ(local_view_end(1), 1);
    // The view before this one was kept, so the surface holds its colour and the old backup no
    // longer matches. The reuse count must not move.
    ASSERT_EQ(render_pass_gl_begin(0, 0, 64, 64, 0, 0, 1, KIND_LOCAL), 1);
    EXPECT_EQ(pass_backups_reused(), 1u) << "a kept view invalidates the backup";
    EXPECT_EQ(local_view_end(0), 1);
    // The previous view was dropped, so the narrower rectangle, 32 columns against 64, is what
    // prevents reuse here.
    ASSERT_EQ(render_pass_gl_begin(0, 0, 32, 64, 0, 0, 1, KIND_LOCAL), 1);
    EXPECT_EQ(pass_backups_reused(), 1u) << "another rectangle";
    EXPECT_EQ(local_view_end(0), 1);
}

TEST_P(RenderPassGl, AGenerationCollectsSortedImagesAndDumpsThemWhenPromoted) {
    const int S = GetParam();
    ScopedTempDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    // The dump goes to the relative directory "shots", so both the working directory and the
    // client base path are moved into the temporary directory.
    std::filesystem::current_path(dir.path());
    debug_client_path_set_base_here();
    std::filesystem::create_directory("shots");
    generations_power_on();
    const int32_t slot = generation_choose_capture_slot();
    ASSERT_EQ(generation_open(slot, whole_rect(0, 0, 32, 16, S, 2)), 1);
    const GenerationSlot& g = generation_slots[slot];
    EXPECT_EQ(g.capture_w, 32 * S);
    EXPECT_EQ(g.image_count, 1);
    // Opening the generation already stored the image at position 0. These two arrive out of
    // order, and the slot must keep its positions ascending.
    EXPECT_EQ(generation_add_pass_image(slot, 0xC000), 1);
    EXPECT_EQ(generation_add_pass_image(slot, 0x4000), 1);
    EXPECT_EQ(g.image_count, 3);
    EXPECT_EQ((std::vector<uint32_t>{g.positions[0], g.positions[1], g.positions[2]}),
              (std::vector<uint32_t>{0, 0x4000, 0xC000}));
    uint64_t bytes = 0;
    EXPECT_EQ(pass_image_textures(&bytes), 3u);
    // Three RGBA8 images of 32S by 16S: 6144 bytes at scale 1 and 24576 at scale 2.
    EXPECT_EQ(bytes, uint64_t(3) * 32 * S * 16 * S * 4);
    EXPECT_EQ(pass_dump_arm("shots", 1), 1);
    EXPECT_EQ(generation_promote(slot, 0, 1), 1);
    // File names carry the image index and its position in decimal: 0x4000 is 16384 and 0xC000 is
    // 49152.
    EXPECT_TRUE(std::filesystem::exists("shots/g000_00_a00000.png"));
    EXPECT_TRUE(std::filesystem::exists("shots/g000_01_a16384.png"));
    EXPECT_TRUE(std::filesystem::exists("shots/g000_02_a49152.png"));
    EXPECT_EQ(pass_dump_count(), 0);
    EXPECT_EQ(generation_add_pass_image(slot, 0x8000), 0) << "a promoted generation takes no images";
    PassDiag d{};
    pass_diag(&d);
    EXPECT_EQ(d.promotions, 1u);
    EXPECT_EQ(d.frame_images, 3u);
    // Leaves the temporary directory before dir removes it at the end of the test, then points the
    // client base path back as well.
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
    // Starts at time 100 with a length of 100, so the position is (now - 100) / 100. The added
    // image at 0x8000 of 0x10000 sits at 0.5.
    ASSERT_EQ(generation_promote(slot, 100, 100), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(generation_present(175), 1);    // position 0.75: held at the pass image
    EXPECT_EQ(generation_present(210), 1);    // 1.1: late
    EXPECT_EQ(generation_present(500), 1);    // 4.0: the last image
    EXPECT_EQ(generation_present(502), 0);    // 4.02: expired
    // Time 150 would be position 0.5, well in range, but the call at 502 already ended the
    // generation and going back in time does not revive it.
    EXPECT_EQ(generation_present(150), 0) << "an expired generation presents nothing";
    testing::internal::GetCapturedStdout();
    PassDiag d{};
    pass_diag(&d);
    EXPECT_EQ(d.pass_presents, 3u);
    EXPECT_EQ(d.blended_presents, 0u) << "hold mode never blends";
    // The presents at 210 and 500 lie past position 1 and count as late; the one at 175 does not.
    EXPECT_EQ(d.late_presents, 2u);
    EXPECT_EQ(d.expired, 1u);
    EXPECT_EQ(generation_slots[slot].valid, 0);
    generations_release_gl();
    generations_power_on();
    interp_power_on();
}

// At scale 1 surface and VRAM coordinates coincide; scale 2 shows up a missing factor of S.
INSTANTIATE_TEST_SUITE_P(Scales, RenderPassGl, testing::Values(1, 2));

}  // namespace
