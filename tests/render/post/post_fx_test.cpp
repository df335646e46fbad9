// The post-processing runner on the hidden 64 x 64 test window: what a preset changes in the
// window, the primitive mask from stencil bit 1, the slot order, generated frames, early ends,
// target sizes, compile failures, and that nothing is made or compiled per frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "render/gl_testlib.h"
#include "platform/env.h"
#include "platform/sdl_window.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/post/post_fx.h"
#include "render/post/post_slots.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/present/present_oversize.h"
#include "render/threaded/render_thread.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/backend.h"

namespace {

constexpr int kWin = 64;

const char kInvert[] = "void main() { vec4 c = texture(u_tex, v_uv); o = vec4(1.0 - c.rgb, 1.0); }\n";

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

struct Rgb {
    int r, g, b;
};

// The window's back buffer, bottom row first, RGB.
std::vector<uint8_t> read_window() {
    std::vector<uint8_t> px(size_t(kWin) * kWin * 4);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(0, 0, kWin, kWin, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}
Rgb at(const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = &px[(size_t(y) * kWin + x) * 4];
    return Rgb{p[0], p[1], p[2]};
}

// Clears a window rectangle (all of it with w = 0) to a colour in 0..255.
void clear_window(int r, int g, int b, int x = 0, int y = 0, int w = 0, int h = 0) {
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (w > 0) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, w, h);
    }
    glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// Sets the stencil of surface columns x0..x1-1, rows 0..rows-1 (top-down) to value.
void mark_surface(int x0, int x1, int value, int rows = kWin) {
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, gl_state.hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, 0, x1 - x0, rows);
    glStencilMask(0xFF);
    glClearStencil(value);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The presentation's request for the top-left 64 x 64 of the VRAM surface.
void request_mask() {
    PostMaskRequest& rq = post_mask_request;
    rq = PostMaskRequest{};
    rq.pending = 1;
    rq.first = PostMaskRegion{gl_state.hr_depth_stencil, 1024 * gl_state.surface_scale, 512 * gl_state.surface_scale,
                              0, 0, kWin, kWin};
}

class PostFx : public testing::Test {
protected:
    void SetUp() override {
        if (gl_test_window() == nullptr) GTEST_SKIP() << "no video";
        unsetenv("PSX_BLOOM");
        env_live_set("PSX_POST_SHADER", nullptr);
        sdl_window_set_size(gl_test_window(), kWin, kWin);
        post_presets_reset();
        post_fx_reset();
        ASSERT_EQ(gl_test_create(), 1);
        gl_options_reset();
        gl_diag = GlDiagCounters{};
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        if (gl_state.gl_context) gl_test_shutdown();
        testing::internal::GetCapturedStdout();
        post_presets_reset();
        post_fx_reset();
        gl_options_reset();
        env_live_set("PSX_POST_SHADER", nullptr);
        sdl_window_set_size(gl_test_window(), kWin, kWin);
    }
    // A user preset of the given text in the test folder, handed to post_shader; its output.
    std::string user_preset(const std::string& text, const std::string& body = kInvert) {
        write_file(dir / "body.glsl", body);
        write_file(dir / "fx.pfx", text);
        testing::internal::CaptureStdout();
        post_shader((dir / "fx.pfx").c_str());
        return testing::internal::GetCapturedStdout();
    }
    std::string run(int mask_allowed, int real, int x, int y, int w, int h) {
        testing::internal::CaptureStdout();
        post_fx_run(mask_allowed, real, x, y, w, h);
        return testing::internal::GetCapturedStdout();
    }
    ScopedTempDir dir;
};

const char kInvertPreset[] = "pfx 1\npass inv\nshader body.glsl\ninput u_tex source\n";

TEST_F(PostFx, InvertingPresetChangesExactlyThePictureRectangle) {
    ASSERT_NE(user_preset(kInvertPreset).find("(1 passes)"), std::string::npos);
    struct Case {
        int x, y, w, h;     // the rectangle handed over
        int x0, y0, x1, y1;  // the part of the window that must change
    };
    const Case cases[] = {
        {8, 4, 40, 48, 8, 4, 48, 52},
        {-10, 50, 40, 40, 0, 50, 30, 64},   // clipped at the left and top edges
        {0, 0, 64, 64, 0, 0, 64, 64},
    };
    for (const Case& c : cases) {
        clear_window(40, 80, 120);
        clear_window(200, 10, 30, 0, 0, 20, 64);    // a band across the rectangle's left edge
        clear_window(0, 255, 0, 30, 20, 5, 7);      // and a small block inside it
        const std::vector<uint8_t> before = read_window();
        EXPECT_EQ(run(0, 1, c.x, c.y, c.w, c.h), "");
        const std::vector<uint8_t> after = read_window();
        int wrong = 0;
        for (int y = 0; y < kWin; y++)
            for (int x = 0; x < kWin; x++) {
                const Rgb b = at(before, x, y), a = at(after, x, y);
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                const Rgb want = inside ? Rgb{255 - b.r, 255 - b.g, 255 - b.b} : b;
                if (a.r != want.r || a.g != want.g || a.b != want.b) wrong++;
            }
        EXPECT_EQ(wrong, 0) << "rectangle " << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST_F(PostFx, TinyOrOffWindowRectanglesRunNothing) {
    user_preset(kInvertPreset);
    set_bloom(1.0f);
    const int rects[][4] = {{0, 0, 7, 64}, {0, 0, 64, 7}, {60, 0, 40, 64}, {0, -60, 64, 64}, {-100, 0, 90, 64}};
    for (const auto& r : rects) {
        clear_window(10, 20, 30);
        request_mask();
        const std::vector<uint8_t> before = read_window();
        run(1, 1, r[0], r[1], r[2], r[3]);
        EXPECT_EQ(read_window(), before) << r[0] << "," << r[1] << " " << r[2] << "x" << r[3];
        EXPECT_EQ(post_mask_request.pending, 0) << "the request is consumed";
    }
    EXPECT_EQ(post_fx_counters.programs_built, 0u);
    EXPECT_EQ(gl_diag.bloom_runs, 0u);
}

TEST_F(PostFx, TargetSizeFollowsTheScale) {
    struct Case {
        float scale;
        bool last;
        int w, h, tw, th;
    };
    const Case cases[] = {
        {0.25f, false, 1000, 750, 250, 187}, {0.001f, false, 640, 480, 1, 1}, {4.0f, false, 10, 3, 40, 12},
        {0.25f, true, 1000, 750, 1000, 750},
    };
    for (const Case& c : cases) {
        int tw = 0, th = 0;
        post_pass_target_size(c.scale, c.last, c.w, c.h, &tw, &th);
        EXPECT_EQ(tw, c.tw) << c.scale << " " << c.w;
        EXPECT_EQ(th, c.th) << c.scale << " " << c.h;
    }
    // On the window: the first pass's target is a quarter of the picture, at least 1 pixel.
    user_preset("pfx 1\npass q\nshader builtin:blur\ninput u_tex source\nscale 0.25\n"
                "pass t\nshader builtin:blur\ninput u_tex q\nscale 0.001\n"
                "pass out\nshader builtin:blur\ninput u_tex t\n");
    run(0, 1, 0, 0, 64, 40);
    const PostPresetSlot& s = post_slots[POST_SLOT_USER];
    EXPECT_EQ(s.gl[0].out_w, 16);
    EXPECT_EQ(s.gl[0].out_h, 10);
    EXPECT_EQ(s.gl[1].out_w, 1);
    EXPECT_EQ(s.gl[1].out_h, 1);
    EXPECT_EQ(s.gl[2].out_fbo, 0u) << "the last pass draws into the window";
    // A picture of 1000 x 750 gives a 250 x 187 target.
    sdl_window_set_size(gl_test_window(), 1000, 750);
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    if (W != 1000 || H != 750) GTEST_SKIP() << "the driver did not resize the window";
    run(0, 1, 0, 0, 1000, 750);
    EXPECT_EQ(s.gl[0].out_w, 250);
    EXPECT_EQ(s.gl[0].out_h, 187);
}

// Bloom on a window of light grey: only pixels whose surface stencil has bit 1 set change. The
// surface's top rows are the window's top rows.
TEST_F(PostFx, BloomChangesOnlyPixelsMarkedInStencilBitOne) {
    mark_surface(0, 24, 2, 32);   // glowing primitives in the top half
    mark_surface(24, 40, 1);      // the mask-bit copy (bit 0) alone is no mark
    set_bloom(1.0f);
    EXPECT_TRUE(gl_options.post_fx_mask_needed);
    clear_window(204, 204, 204);
    request_mask();
    run(1, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(gl_diag.bloom_runs, 1u);
    const std::vector<uint8_t> px = read_window();
    int unmarked_changed = 0, marked_unchanged = 0;
    for (int y = 0; y < kWin; y++)
        for (int x = 0; x < kWin; x++) {
            const Rgb p = at(px, x, y);
            if ((x >= 24 || y < 32) && p.r != 204) unmarked_changed++;
            if (x < 20 && y >= 36 && p.r <= 204) marked_unchanged++;
        }
    EXPECT_EQ(unmarked_changed, 0);
    EXPECT_EQ(marked_unchanged, 0);
    EXPECT_EQ(at(px, 30, 50).g, 204);
    EXPECT_EQ(at(px, 10, 10).g, 204);
    EXPECT_GT(at(px, 10, 50).g, 204);
}

// A displayed area running past the surface's right edge: the part beyond it has no mark.
TEST_F(PostFx, DisplayPastTheSurfaceEdgeHasNoMarkThere) {
    const int sw = 1024 * gl_state.surface_scale;
    mark_surface(sw - 24, sw, 2);
    mark_surface(0, 40, 2);     // what a read wrapping past the edge would land on
    set_bloom(1.0f);
    request_mask();
    run(1, 1, 0, 0, kWin, kWin);   // the region texture now holds those marks too
    clear_window(204, 204, 204);
    request_mask();
    post_mask_request.first.x0 = sw - 24;
    post_mask_request.first.x1 = sw + 40;
    run(1, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(gl_diag.bloom_runs, 2u);
    const std::vector<uint8_t> px = read_window();
    EXPECT_GT(at(px, 10, 32).r, 204);
    int changed = 0;
    for (int y = 0; y < kWin; y++)
        for (int x = 24; x < kWin; x++) changed += at(px, x, y).r != 204;
    EXPECT_EQ(changed, 0);
}

// Before the first mask request a mask-reading preset is skipped rather than drawn without one;
// the other presets still run.
TEST_F(PostFx, MaskReadingPresetWaitsForTheFirstMask) {
    user_preset(kInvertPreset);
    mark_surface(0, 64, 2);
    set_bloom(1.0f);
    clear_window(204, 204, 204);
    run(1, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(gl_diag.bloom_runs, 0u);
    EXPECT_EQ(at(read_window(), 5, 5).r, 51) << "the user preset ran alone";
    request_mask();
    clear_window(204, 204, 204);
    run(0, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(gl_diag.bloom_runs, 0u) << "a request this run may not take is no mask either";
    request_mask();
    run(1, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(gl_diag.bloom_runs, 1u);
    run(0, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(gl_diag.bloom_runs, 2u) << "the mask made earlier is still ready";
}

// Bloom runs first: the user preset's source already holds the bloomed picture.
TEST_F(PostFx, UserPresetSeesTheBloomedPicture) {
    mark_surface(0, 32, 2);
    set_bloom(1.0f);
    clear_window(204, 204, 204);
    request_mask();
    run(1, 1, 0, 0, kWin, kWin);
    const std::vector<uint8_t> bloomed = read_window();
    user_preset(kInvertPreset);
    clear_window(204, 204, 204);
    request_mask();
    run(1, 1, 0, 0, kWin, kWin);
    const std::vector<uint8_t> both = read_window();
    int wrong = 0;
    for (int y = 0; y < kWin; y++)
        for (int x = 0; x < kWin; x++) wrong += at(both, x, y).r != 255 - at(bloomed, x, y).r;
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(at(bloomed, 8, 30).r, 204) << "the glow is there to see";
}

// Generated frames skip anti-aliasing and reuse the bright and blur passes of the last real
// frame: over a black window the composite still shows the real frame's glow.
TEST_F(PostFx, GeneratedFramesReuseTheRealFramesGlowAndSkipAntiAliasing) {
    mark_surface(0, 32, 2);
    set_bloom(1.0f);
    post_aa(1);
    clear_window(204, 204, 204);
    request_mask();
    run(1, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(gl_diag.post_aa_runs, 1u);
    EXPECT_EQ(gl_diag.bloom_runs, 1u);
    clear_window(0, 0, 0);
    run(0, 0, 0, 0, kWin, kWin);
    EXPECT_EQ(gl_diag.post_aa_runs, 1u) << "no anti-aliasing on a generated frame";
    EXPECT_EQ(gl_diag.bloom_runs, 2u);
    EXPECT_EQ(gl_diag.reused_passes, 7u);
    const std::vector<uint8_t> px = read_window();
    EXPECT_GT(at(px, 8, 30).r, 20) << "glow of the real frame's bright pass";
    EXPECT_EQ(at(px, 50, 30).r, 0) << "unmarked pixels stay black";
    // A real frame over black has no glow of its own.
    clear_window(0, 0, 0);
    request_mask();
    run(1, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(at(read_window(), 8, 30).r, 0);
    EXPECT_EQ(gl_diag.post_aa_runs, 2u);
}

TEST_F(PostFx, ShaderThatFailsToCompileTurnsItsPresetOffOnce) {
    user_preset("pfx 1\npass broken\nshader body.glsl\ninput u_tex source\n", "void main() { o = nonsense; }\n");
    const std::string name = post_slots[POST_SLOT_USER].preset.name;
    std::string out;
    for (int i = 0; i < 5; i++) out += run(0, 1, 0, 0, kWin, kWin);
    const std::string line = "tanvelisk: post effect '" + name + "' pass 'broken' did not compile; effect off\n";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "printed once";
    EXPECT_EQ(post_fx_counters.programs_built, 1u);
    EXPECT_EQ(post_shader_loaded(), 0);
    // A preset that does not load prints its message once, however many frames follow.
    const std::string bad = user_preset("pfx 1\npass a\nscale 0\n");
    EXPECT_NE(bad.find("not loaded: line 3: scale must be in (0, 4]"), std::string::npos) << bad;
    std::string frames;
    for (int i = 0; i < 100; i++) frames += run(0, 1, 0, 0, kWin, kWin);
    EXPECT_EQ(frames, "");
}

TEST_F(PostFx, NothingIsMadeOrCompiledAfterTheFirstFrame) {
    user_preset("pfx 1\npass a\nshader builtin:blur\ninput u_tex source_down\nscale 0.5\nuniform u_dir 1 0\n"
                "pass b\nshader body.glsl\ninput u_tex source\ninput u_prev a\ninput u_m mask\n");
    mark_surface(0, 32, 2);
    set_bloom(0.5f);
    post_aa(2);
    request_mask();
    run(1, 1, 0, 0, kWin, kWin);
    const PostFxCounters first = post_fx_counters;
    EXPECT_GT(first.programs_built, 0u);
    for (int i = 0; i < 100; i++) {
        request_mask();
        run(1, i % 2, 0, 0, kWin, kWin);
    }
    EXPECT_EQ(post_fx_counters.programs_built, first.programs_built);
    EXPECT_EQ(post_fx_counters.objects_made, first.objects_made);
    EXPECT_EQ(gl_diag.bloom_runs, 101u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The runner leaves the GL state as it found it: the enables and the viewport.
TEST_F(PostFx, RunLeavesTheGlStateItFound) {
    user_preset("pfx 1\npass a\nshader body.glsl\ninput u_tex source\nblend screen\n");
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, kWin, kWin);
    glViewport(1, 2, 3, 4);
    run(0, 1, 0, 0, kWin, kWin);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    GLint vp[4] = {};
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 1);
    EXPECT_EQ(vp[3], 4);
    GLint fbo = -1, program = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(fbo, 0);
    EXPECT_EQ(program, 0);
    glDisable(GL_SCISSOR_TEST);
}

// Through the presentation: a VRAM present with bloom on fills the mask request from the
// presented surface, so additive primitives glow and opaque ones do not.
TEST_F(PostFx, PresentedPrimitivesGlowWhenAdditive) {
    std::vector<uint16_t> vram;
    gl_test_shutdown();
    const RenderBackendOps* ops = gl_test_backend(vram);
    ASSERT_NE(ops, nullptr);
    gl_options_reset();
    presenter_reset();
    set_bloom(1.0f);
    ops->set_blend(1, 1);
    ops->draw_rect_flat(0, 0, 160, 240, 0x6318);   // additive: marks stencil bit 1
    ops->set_blend(0, 0);
    ops->draw_rect_flat(160, 0, 160, 240, 0x6318); // opaque: no mark
    present_keep_frames(true);
    // The same frame without and with bloom.
    std::vector<uint8_t> frames[2];
    int w = 0, h = 0;
    for (int pass = 0; pass < 2; pass++) {
        set_bloom(pass ? 1.0f : 0.0f);
        testing::internal::CaptureStdout();
        invalidate_present();
        ASSERT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
        testing::internal::GetCapturedStdout();
        const uint8_t* f = present_kept_frame(&w, &h);
        ASSERT_NE(f, nullptr);
        frames[pass].assign(f, f + size_t(w) * h * 3);
    }
    EXPECT_EQ(gl_diag.bloom_runs, 1u);
    const size_t left = (size_t(h / 2) * w + w / 8) * 3, right = (size_t(h / 2) * w + w * 7 / 8) * 3;
    EXPECT_GT(frames[1][left], frames[0][left]) << "the additive half glows";
    EXPECT_GT(frames[0][right], 150);
    EXPECT_EQ(frames[1][right], frames[0][right]) << "the opaque half keeps its colour";
    present_keep_frames(false);
    gl_test_backend_end();
}

// With the render thread on, the present runs the preset there; post_shader syncs under its own
// name and drops the old preset's GL objects on the calling thread.
TEST_F(PostFx, ThreadedPresentRunsThePresetAndPostShaderSyncs) {
    std::vector<uint16_t> vram;
    gl_test_shutdown();
    gl_threaded_reset();
    const RenderBackendOps* ops = gl_test_backend(vram);
    ASSERT_NE(ops, nullptr);
    gl_options_reset();
    presenter_reset();
    ASSERT_TRUE(gl_start_render_thread(2));
    user_preset(kInvertPreset);
    SyncLogEntry e{};
    ASSERT_EQ(render_thread_recent_syncs(&e, 1), 1);
    EXPECT_STREQ(e.reason, "post_shader");
    gl_end_frame();
    testing::internal::CaptureStdout();
    invalidate_present();
    gl_backend_ops()->draw_rect_flat(0, 0, 320, 240, 0x7FFF);
    EXPECT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
    gl_end_frame();
    render_thread_drain();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(post_slots[POST_SLOT_USER].gl[0].program, 0u) << "compiled on the render thread";
    user_preset("pfx 1\npass b\nshader builtin:blur\ninput u_tex source\n");
    ASSERT_EQ(render_thread_recent_syncs(&e, 1), 1);
    EXPECT_STREQ(e.reason, "post_shader");
    EXPECT_EQ(post_slots[POST_SLOT_USER].gl[0].program, 0u) << "the old program went with the reset";
    EXPECT_STREQ(post_slots[POST_SLOT_USER].preset.passes[0].name, "b");
    gl_threaded_leave();
    gl_test_backend_end();
    gl_threaded_reset();
}

}  // namespace
