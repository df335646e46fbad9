// Stereo eyes on the OpenGL backend: capture into the staging bank, publication only of two eyes
// of one size, the pair that stays when a later one fails, and the PNG dump of published pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "runtime/trace/client_path.h"
#include "render/gl_testlib.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/placeholders/openxr_surface.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/present/present_oversize.h"
#include "render/gl/renderer_options.h"
#include "render/passes/render_pass_checkpoint.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_run.h"
#include "render/passes/render_pass_state.h"
#include "render/passes/stereo_diag.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/scheduler.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state_blob.h"

namespace {

// Works on the real GL side. An eye is drawn between stereo_begin and stereo_end, which stages it;
// stereo_publish then turns two staged eyes into the pair that the presenter, the XR blit and the
// dump read.
class StereoGl : public GlScaledBackendTest {
protected:
    void SetUp() override {
        GlScaledBackendTest::SetUp();
        if (HasFatalFailure()) return;
        render_pass_gl_power_on();
        stereo_reset();
    }
    void TearDown() override {
        // An assertion that returns between stereo_begin and stereo_end leaves a pass open. It is
        // finished as not ok before the GL objects are released, and all of this comes before the
        // base fixture's own TearDown.
        render_pass_gl_finish(0);
        render_pass_gl_release();
        render_pass_gl_power_on();
        stereo_reset();
        GlScaledBackendTest::TearDown();
    }
    // One eye over (0, 0, w, h), drawn in colour while the pass is open.
    void eye(int32_t e, int32_t w, int32_t h, uint16_t colour) {
        // A failed ASSERT returns only from this helper, not from the test that called it.
        ASSERT_EQ(stereo_begin(0, 0, w, h, 0), 1);
        ops->fill(0, 0, w, h, colour);
        EXPECT_EQ(stereo_end(e, 1), 1);
        EXPECT_FALSE(render_pass_active());
    }
    // Stages a red left eye and a blue right eye, each 16 rows high, and answers what
    // stereo_publish says. Different widths make the publication fail. The guest cycle is 1000 +
    // id, so id 2 gives 1002.
    int32_t pair(uint64_t id, int32_t w0, int32_t w1) {
        eye(0, w0, 16, 0x001F);
        eye(1, w1, 16, 0x7C00);
        const int32_t views[2][3] = {{-32, 0, 0}, {32, 0, 0}};
        return stereo_publish(id, 1000 + id, views);
    }
    // A published pair for a 320 x 240 display, fresh now: left eye red, right eye blue.
    void display_pair() {
        for (int32_t e = 0; e < 2; ++e) {
            // Both eyes must match the display size that is presented later, or the presenter
            // falls back to VRAM. Callers check HasFatalFailure afterwards, since a failed ASSERT
            // leaves only this function.
            ASSERT_EQ(stereo_begin(0, 0, 320, 240, 0), 1);
            ops->fill(0, 0, 320, 240, e ? 0x7C00 : 0x001F);
            ASSERT_EQ(stereo_end(e, 1), 1);
        }
        const int32_t views[2][3] = {};
        ASSERT_EQ(stereo_publish(1, scheduler_now(), views), 1);
    }
    StereoPublished published() {
        StereoPublished p{};
        stereo_diag(&p);
        return p;
    }
};

TEST_P(StereoGl, EyesOfOneSizeArePublishedAndOthersNever) {
    // Published sizes are in surface pixels: a 32 x 16 eye is reported as 64 x 32 at scale 2.
    const int S = gl_state.surface_scale;
    const int32_t none[2][3] = {};
    EXPECT_EQ(stereo_publish(1, 1, none), 0) << "no eye staged";
    ASSERT_EQ(pair(1, 32, 32), 1);
    StereoPublished p = published();
    EXPECT_EQ(p.valid, 1u);
    EXPECT_EQ(p.pair_id, 1u);
    EXPECT_EQ(p.guest_cycle, 1001u);
    EXPECT_EQ(p.width, uint32_t(32 * S));
    EXPECT_EQ(p.height, uint32_t(16 * S));
    // A successful publication uses up the staged eyes.
    EXPECT_EQ(p.staged_mask, 0u);

    EXPECT_EQ(pair(2, 32, 16), 0);   // eyes of different sizes
    p = published();
    EXPECT_EQ(p.pair_id, 1u) << "the previous pair stays";
    // Bits 0 and 1 stand for the two eyes. A refused publication leaves both staged, unlike a
    // successful one.
    EXPECT_EQ(p.staged_mask, 3u);
    // Without this the right eye of the refused pair would still be staged, and the next
    // publication would not be testing a single eye.
    stereo_stage_reset();
    EXPECT_EQ(published().staged_mask, 0u);
    eye(0, 32, 16, 0x001F);
    EXPECT_EQ(stereo_publish(3, 3, none), 0) << "one eye only";

    // The pass drawing was put back: VRAM outside any pass shows neither eye's colour.
    std::vector<uint16_t> out(16 * 16);
    EXPECT_EQ(fbo_peek(0, 0, 16, 16, out.data()), 1);
    // The top bit of a VRAM pixel is not part of its colour, so it is masked off before comparing.
    for (uint16_t v : out) ASSERT_TRUE((v & 0x7FFF) != 0x7C00 && (v & 0x7FFF) != 0x001F) << v;
    EXPECT_EQ(stereo_end(5, 0), 1) << "nothing open, not ok: nothing to keep";
    EXPECT_EQ(stereo_end(5, 1), 0) << "an eye that is neither 0 nor 1 keeps nothing";
}

TEST_P(StereoGl, TheXrFrameEndBlitCopiesAPublishedEye) {
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    // An sRGB target with the output gamma at 1 takes the eye's bytes as they are.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(openxr_end_blit(0, target, 16, 16), 0) << "nothing published";
    ASSERT_EQ(pair(1, 32, 32), 1);
    EXPECT_EQ(openxr_end_blit(0, 0, 16, 16), 0) << "no target";
    EXPECT_EQ(openxr_end_blit(2, target, 16, 16), 0) << "no such eye";
    // The scissor test also limits framebuffer blits, so the call has to deal with it and then
    // leave it as it found it.
    glEnable(GL_SCISSOR_TEST);
    ASSERT_EQ(openxr_end_blit(1, target, 16, 16), 1);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << "the scissor enable is put back";
    glDisable(GL_SCISSOR_TEST);
    std::vector<uint32_t> pixels(16 * 16);
    glBindTexture(GL_TEXTURE_2D, target);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The centre pixel. On a little-endian machine red is the lowest byte, so blue sits in bits 16
    // to 23. A full five-bit channel is 31, which reads back as 31 * 8 = 0xF8.
    EXPECT_EQ(pixels[8 * 16 + 8] & 0xFFFFFF, 0xF80000u) << "the right eye's blue";
    glDeleteTextures(1, &target);
}

// The eye blit draws instead when there is a gamma to apply or the target stores linear values;
// either way the target gets the eye in the same row order.
TEST_P(StereoGl, TheXrFrameEndConvertsForLinearTargetsAndAppliesTheGamma) {
    // Eye 0: its upper rows (VRAM rows 0..7) red, its lower rows blue; eye 1 plain.
    ASSERT_EQ(stereo_begin(0, 0, 16, 16, 0), 1);
    // Two different halves make the row order visible; an eye of one colour would look the same
    // upside down.
    ops->fill(0, 0, 16, 8, 0x001F);
    ops->fill(0, 8, 16, 8, 0x7C00);
    ASSERT_EQ(stereo_end(0, 1), 1);
    eye(1, 16, 16, 0x7C00);
    const int32_t views[2][3] = {};
    ASSERT_EQ(stereo_publish(1, 1, views), 1);
    // Clamps to 0..1 and rounds to the nearest byte, giving the value an 8-bit target is expected
    // to hold.
    auto c8 = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    // The standard sRGB to linear curve, with its straight part near black.
    auto lin = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
    const float f8 = 0xF8 / 255.0f;
    struct Case {
        GLenum format;
        float gamma;
        int want;   // the eye's 0xF8 channel in the target
    };
    // For 0xF8 (248, or 0.9725) the four rows expect 248 as it is, 239 in linear light, 252 with
    // the gamma alone and 248 with both. Doing the two steps in the other order would give another
    // result in the last row.
    const Case cases[] = {
        {GL_SRGB8_ALPHA8, 1.0f, 0xF8},                                  // blitted
        {GL_RGBA8, 1.0f, c8(lin(f8))},                                   // linear light
        {GL_SRGB8_ALPHA8, 2.2f, c8(std::pow(f8, 1 / 2.2f))},            // gamma only
        {GL_RGBA8, 2.2f, c8(lin(std::pow(f8, 1 / 2.2f)))},              // gamma, then linear
    };
    // -1 means not known yet. The first case, the plain blit, sets the row order that the drawn
    // cases must follow.
    int first_row_red = -1;
    for (const Case& c : cases) {
        set_post_gamma(c.gamma);
        GLuint target = 0;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(c.format), 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        // Switched on beforehand because it changes how GL writes to sRGB targets: the bytes must
        // come out right despite it, and the setting must survive the call.
        glEnable(GL_FRAMEBUFFER_SRGB);
        ASSERT_EQ(openxr_end_blit(0, target, 8, 8), 1);
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB)) << "the sRGB enable is put back";
        glDisable(GL_FRAMEBUFFER_SRGB);
        std::vector<uint8_t> px(8 * 8 * 4);
        glBindTexture(GL_TEXTURE_2D, target);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &target);
        const std::string row = std::to_string(c.format) + " gamma " + std::to_string(c.gamma);
        // Column 4 of the first and the last row, four bytes a pixel, well away from the border
        // between the colours in the middle.
        const uint8_t* first = &px[(0 * 8 + 4) * 4];
        const uint8_t* last = &px[(7 * 8 + 4) * 4];
        const bool red_first = first[0] > first[2];
        if (first_row_red < 0) first_row_red = red_first;
        EXPECT_EQ(int(red_first), first_row_red) << row << ": the same row order as the blit";
        const uint8_t* red = red_first ? first : last;
        const uint8_t* blue = red_first ? last : first;
        // One step of tolerance, as the GPU may round differently from c8.
        EXPECT_NEAR(red[0], c.want, 1) << row;
        EXPECT_NEAR(blue[2], c.want, 1) << row;
        // No blue may have been mixed into the red row.
        EXPECT_EQ(red[2], 0) << row;
    }
    // The gamma is shared state and would change the pictures of later tests.
    set_post_gamma(1.0f);
}

// With a running XR session mirroring one eye (modes 1 and 3) the window shows that eye alone in
// its own aspect; mode 2, or no running session, shows both side by side.
TEST_P(StereoGl, TheDesktopMirrorOfOneEyeShowsThatEyeAlone) {
    testing::internal::CaptureStdout();
    stereo_set_presentation(1);
    display_pair();
    if (HasFatalFailure()) return;
    // The window's pixels are checked below, which needs the presented frames to be kept.
    present_keep_frames(true);
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    // A single eye is fitted by the display's own 320 x 240 shape, the pair by twice the
    // configured aspect width, so the two rectangles tell which layout was used.
    const PresentRect one = output_rect_fit(W, H, 320 * gl_state.surface_scale, 240 * gl_state.surface_scale);
    const PresentRect both = output_rect_fit(W, H, 2 * gl_options.aspect_w, gl_options.aspect_h);
    struct Case {
        const char* mirror;
        bool running;
        int shown;   // 0 left eye, 1 right eye, 2 both
    };
    const Case cases[] = {
        {"", true, 0}, {"r", true, 1}, {"right", true, 1}, {"sbs", true, 2}, {"0", true, 2}, {"r", false, 2},
    };
    for (const Case& c : cases) {
        setenv("PSX_VR_DESKTOP_MIRROR", c.mirror, 1);
        present_oversize_reset();
        // The unary plus turns the lambda into a plain function pointer, which the conditional
        // needs to find a common type with nullptr.
        present_xr_running = c.running ? +[] { return 1; } : nullptr;
        // sbs counts as an active mirror although it shows both eyes; only 0, or no running
        // session, makes it inactive.
        EXPECT_EQ(vr_mirror_active(), c.running && c.mirror[0] != '0') << c.mirror;
        invalidate_present();
        ASSERT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
        PresentLogEntry e{};
        // The newest entry of the present log is the one for the call just made.
        ASSERT_EQ(pres_get(pres_total() - 1, &e), 1);
        ASSERT_EQ(e.path, PRESENT_PATH_STEREO) << c.mirror;
        const PresentRect& want = c.shown == 2 ? both : one;
        EXPECT_EQ(e.img_x, want.x) << c.mirror;
        EXPECT_EQ(e.img_y, want.y) << c.mirror;
        EXPECT_EQ(e.img_w, want.w) << c.mirror;
        EXPECT_EQ(e.img_h, want.h) << c.mirror;
        int w = 0, h = 0;
        const uint8_t* f = present_kept_frame(&w, &h);
        ASSERT_NE(f, nullptr);
        // The logged rectangle is measured from the bottom, so the row is turned round before it
        // is used as an index.
        const int row = h - 1 - (e.img_y + e.img_h / 2);   // kept frames are top row first
        const uint8_t* left = f + (size_t(row) * w + e.img_x + e.img_w / 4) * 3;
        const uint8_t* right = f + (size_t(row) * w + e.img_x + 3 * e.img_w / 4) * 3;
        const bool left_red = left[0] > 200 && left[2] < 50, right_red = right[0] > 200 && right[2] < 50;
        // The samples lie at a quarter and three quarters of the picture's width. The left eye
        // alone makes both red, the right eye alone makes neither red, and side by side only the
        // left sample is red.
        EXPECT_EQ(left_red, c.shown != 1) << c.mirror;
        EXPECT_EQ(right_red, c.shown == 0) << c.mirror;
    }
    // The hook and the variable outlive the test, so both are removed.
    present_xr_running = nullptr;
    unsetenv("PSX_VR_DESKTOP_MIRROR");
    present_oversize_reset();
    present_keep_frames(false);
    testing::internal::GetCapturedStdout();
}

TEST_P(StereoGl, ADumpWritesTheNextHundredPairsWithTheirRecords) {
    ScopedTempDir dir;
    const std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Dump paths are relative to this base, so it has to follow the change of directory.
    debug_client_path_set_base_here();
    std::filesystem::create_directory("st");
    // A path that climbs out of the base, an absolute path, an empty one and a count of 0 are each
    // refused with 0. The pair published next shows that none of them armed a dump.
    EXPECT_EQ(stereo_dump_arm("../x", 5), 0);
    EXPECT_EQ(stereo_dump_arm((dir.path() / "st").c_str(), 5), 0) << "absolute";
    EXPECT_EQ(stereo_dump_arm("", 5), 0);
    EXPECT_EQ(stereo_dump_arm("st", 0), 0);
    ASSERT_EQ(pair(1, 8, 8), 1);
    EXPECT_TRUE(std::filesystem::is_empty("st")) << "nothing armed";

    // The request for 150 is cut to the limit of 100, and the answer is the number really armed.
    EXPECT_EQ(stereo_dump_arm("st", 150), 100);
    // Publishes 101 pairs, one more than was armed. Ids 2 to 101 are written with three files
    // each, which makes 300, and id 102 must leave none.
    for (uint64_t id = 2; id <= 102; ++id) ASSERT_EQ(pair(id, 8, 8), 1) << id;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator("st")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 300u);
    EXPECT_TRUE(std::filesystem::exists("st/p000002_left.png"));
    EXPECT_TRUE(std::filesystem::exists("st/p000101_sbs.png"));
    EXPECT_FALSE(std::filesystem::exists("st/p000102_left.png"));
    std::vector<StereoCaptureRecord> records(STEREO_CAPTURE_RECORDS);
    ASSERT_EQ(stereo_capture_records(records.data(), STEREO_CAPTURE_RECORDS), 100);
    // Records come oldest first, starting with the first pair after arming; id 1 came too early to
    // have one.
    EXPECT_EQ(records[0].pair_id, 2u);
    EXPECT_EQ(records[99].pair_id, 101u);
    EXPECT_EQ(records[0].guest_cycle, 1002u);
    EXPECT_EQ(records[0].view_offset[1][0], 32);
    EXPECT_EQ(records[0].width, uint32_t(8 * gl_state.surface_scale));
    // Done while dir still exists, so that neither its removal nor a later test meets a working
    // directory that is about to vanish.
    std::filesystem::current_path(old_dir);
}

TEST_P(StereoGl, TheOversizePresentShowsAFreshPublishedPairSideBySide) {
    testing::internal::CaptureStdout();
    stereo_set_presentation(1);
    display_pair();
    if (HasFatalFailure()) return;
    invalidate_present();
    present_keep_frames(true);
    ASSERT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
    PresentLogEntry e{};
    ASSERT_EQ(pres_get(pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, PRESENT_PATH_STEREO);
    // The presenter counts its stereo presents, and the published pair separately counts how often
    // it was shown; one present raises both.
    EXPECT_EQ(presenter.stereo_presents, 1u);
    StereoPublished p{};
    stereo_diag(&p);
    EXPECT_EQ(p.presents, 1u);
    int w = 0, h = 0;
    const uint8_t* f = present_kept_frame(&w, &h);
    ASSERT_NE(f, nullptr);
    const int row = e.img_y + e.img_h / 2;
    // A quarter and three quarters of the width are the middles of the two halves, three bytes a
    // pixel.
    const uint8_t* left = f + (size_t(row) * w + e.img_x + e.img_w / 4) * 3;
    const uint8_t* right = f + (size_t(row) * w + e.img_x + 3 * e.img_w / 4) * 3;
    EXPECT_GT(left[0], 200) << "the left eye is red";
    EXPECT_LT(left[2], 50);
    EXPECT_GT(right[2], 200) << "the right eye is blue";
    EXPECT_LT(right[0], 50);
    // Another display size, or presentation mode 0, shows VRAM again.
    ASSERT_EQ(present_oversize(0, 0, 256, 240, 0, 1), 1);
    // The pair was made for 320 x 240, so a display 256 wide does not match it.
    ASSERT_EQ(pres_get(pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, PRESENT_PATH_OVERSIZE);
    // The pair is still published and its size fits again, so here the mode alone decides.
    stereo_set_presentation(0);
    invalidate_present();
    ASSERT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
    ASSERT_EQ(pres_get(pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, PRESENT_PATH_OVERSIZE);
    present_keep_frames(false);
    testing::internal::GetCapturedStdout();
}

// Each eye leaves its fill colour for the guest routine, which draws it through the GPU port.
int32_t guest_eye(CpuContext* cpu, void*, uint32_t eye) {
    // The low 24 bits are the colour with red in the lowest byte: 0x0000FF is red for eye 0 and
    // 0xFF0000 is blue for eye 1. It goes through guest RAM because the routine takes no
    // arguments.
    host_write32(0x80030100, eye ? 0x02FF0000u : 0x020000FFu);
    // Each eye gets its own horizontal offset, which the test later finds in the stereo
    // statistics.
    pass_set_view_offset(eye ? 40 : -40, 0, 0);
    bios_dispatch(cpu, 0x80010000, 0);
    return 1;
}

// The core powered on under the GL backend, with the eye routine in RAM.
class StereoGlGuest : public StereoGl {
protected:
    // The core comes up first, then the GL side. The eye routine is loaded last, at the physical
    // address of 0x80010000, where guest_eye starts it.
    void SetUp() override {
        interp_test_power_on();
        StereoGl::SetUp();
        if (HasFatalFailure()) return;
        gpu_state_blob_reset();
        render_pass_reset();
        render_pass_checkpoint_reset();
        load_guest("stereo_eye.bin", 0x00010000);
    }
    // Undone in the opposite order, with the checkpoint and the controller going before the GL
    // side.
    void TearDown() override {
        render_pass_checkpoint_reset();
        render_pass_reset();
        StereoGl::TearDown();
    }
};

TEST_P(StereoGlGuest, APairOfGuestEyesIsPublishedWithEachEyesPicture) {
    // Zero means that nothing prevents stereo. Checked first, so that a reason for refusal shows
    // up here and not as a failed pair.
    ASSERT_EQ(stereo_availability(), 0u);
    const RenderPassRequest req{16, 1, 0, 0, 32, 16};
    // Calls guest_eye once for each eye, with the eye number as its last argument, and publishes
    // the two results as one pair.
    ASSERT_EQ(stereo_pair_run(&g_cpu, &req, guest_eye, nullptr), 1);
    StereoStats s{};
    stereo_stats_copy(&s);
    EXPECT_EQ(s.pairs, 1u);
    EXPECT_EQ(s.last_pair_id, 1u);
    EXPECT_EQ(s.eye_view[0][0], -40);
    EXPECT_EQ(s.eye_view[1][0], 40);
    // guest_eye wrote the colour word here, and the rollback after each eye took it away again.
    EXPECT_EQ(ram_word(0x80030100), 0u) << "the guest state came back";
    const int S = gl_state.surface_scale;
    uint32_t colour[2] = {};
    for (int e = 0; e < 2; ++e) {
        uint32_t fbo = 0;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(stereo_published_eye(e, &fbo, &w, &h));
        EXPECT_EQ(w, 32 * S);
        EXPECT_EQ(h, 16 * S);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        // Read from the eye's own framebuffer and not from VRAM. Pixel 4, 4 is inside the picture
        // at both scales.
        glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &colour[e]);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    EXPECT_EQ(colour[0] & 0xFFFFFF, 0x0000F8u) << "left eye red (five bits per channel)";
    EXPECT_EQ(colour[1] & 0xFFFFFF, 0xF80000u) << "right eye blue";
    // VRAM shows neither eye once the pair is done.
    std::vector<uint16_t> out(32 * 16);
    EXPECT_EQ(fbo_peek(0, 0, 32, 16, out.data()), 1);
    // The routine's fills went to VRAM coordinates 0, 0 and onwards, so zeros here show that they
    // were undone after the eyes had been captured.
    for (uint16_t v : out) ASSERT_EQ(v, 0u);
}

// Expected eye sizes depend on the scale, so the tests multiply by gl_state.surface_scale.
INSTANTIATE_TEST_SUITE_P(Scales, StereoGl, testing::Values(1, 2));
INSTANTIATE_TEST_SUITE_P(Scales, StereoGlGuest, testing::Values(1, 2));

}  // namespace
