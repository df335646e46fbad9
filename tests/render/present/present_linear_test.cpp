// The linear texture draw and the XR mirror copy on the hidden 64 x 64 test window: gamma and the
// sRGB-to-linear conversion read back from a float target, the row order of top-down and
// bottom-up sources, every piece of GL state put back, and the window's last image rectangle
// copied onto a target in either format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "platform/sdl_window.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/present/present.h"
#include "render/present/present_geometry.h"
#include "render/present/present_linear.h"
#include "render/present/present_log.h"
#include "render/gl/renderer_options.h"

namespace {

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

GLuint make_texture(GLenum internal, int w, int h, GLenum format, GLenum type, const void* data) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, data);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

GLuint make_fbo(GLuint texture) {
    GLuint f = 0;
    gl_fn.GenFramebuffers(1, &f);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, f);
    gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_EQ(gl_fn.CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return f;
}

template <typename T>
std::vector<T> texture_pixels(GLuint texture, int w, int h, GLenum type) {
    std::vector<T> out(size_t(w) * size_t(h) * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

class PresentLinearGl : public GlPresenterTest {
protected:
    // A 4 x 2 target of the given format with its framebuffer (gone with the context).
    struct Target {
        GLuint texture, fbo;
        GLenum type;
    };
    static Target target(GLenum internal, GLenum type) {
        const GLuint t = make_texture(internal, 4, 2, GL_RGBA, type, nullptr);
        return Target{t, make_fbo(t), type};
    }
    // Draws src over the whole target and reads the target back.
    template <typename T>
    static std::vector<T> draw_into(const Target& t, GLuint src, int top_down, float gamma, int linearise) {
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        EXPECT_EQ(draw_texture_linear(src, 4, 2, top_down, gamma, linearise), 1);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
        return texture_pixels<T>(t.texture, 4, 2, t.type);
    }
};

// Source 4 x 2: column x carries the value vals[x] in red and vals[3 - x] in blue; green tags the
// row (0 in the first row uploaded, 255 in the second).
constexpr uint8_t kVals[4] = {5, 10, 11, 128};

GLuint value_source() {
    uint8_t px[2][4][4];
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            px[y][x][0] = kVals[x];
            px[y][x][1] = y ? 255 : 0;
            px[y][x][2] = kVals[3 - x];
            px[y][x][3] = 255;
        }
    return make_texture(GL_RGBA8, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

TEST_F(PresentLinearGl, GammaAndLinearisationFollowTheOutputRules) {
    const GLuint src = value_source();
    const Target dst = target(GL_RGBA32F, GL_FLOAT);
    struct Case {
        float gamma;
        int linearise;
    };
    const Case cases[] = {{1.0f, 0}, {1.0f, 1}, {2.2f, 0}, {2.2f, 1}, {0.8f, 1}};
    for (const Case& c : cases) {
        const std::vector<float> out = draw_into<float>(dst, src, 1, c.gamma, c.linearise);
        for (int x = 0; x < 4; ++x) {
            float want = kVals[x] / 255.0f;
            if (c.gamma != 1.0f) want = std::pow(want, 1.0f / c.gamma);
            if (c.linearise) want = srgb_to_linear(want);
            const float got = out[size_t(x) * 4];
            EXPECT_NEAR(got, want, 1e-6f + want * 1e-3f)
                << "gamma " << c.gamma << " linear " << c.linearise << " value " << int(kVals[x]);
            EXPECT_FLOAT_EQ(out[size_t(x) * 4 + 3], 1.0f);
        }
    }
    // 10/255 lies below the sRGB threshold, 11/255 above it: each takes its own branch.
    const std::vector<float> out = draw_into<float>(dst, src, 1, 1.0f, 1);
    EXPECT_NEAR(out[4], (10 / 255.0f) / 12.92f, 1e-6f);
    EXPECT_NEAR(out[8], std::pow((11 / 255.0f + 0.055f) / 1.055f, 2.4f), 1e-6f);
}

TEST_F(PresentLinearGl, TopDownSourcesPutTheirFirstRowAtTheTop) {
    const GLuint src = value_source();
    const Target dst = target(GL_RGBA8, GL_UNSIGNED_BYTE);
    for (int top_down = 0; top_down < 2; ++top_down) {
        const std::vector<uint8_t> out = draw_into<uint8_t>(dst, src, top_down, 1.0f, 0);
        // Target row 1 is the top one (GL counts rows from the bottom).
        const uint8_t bottom = out[1], top = out[4 * 4 + 1];
        EXPECT_EQ(top, top_down ? 0 : 255) << "top_down " << top_down;
        EXPECT_EQ(bottom, top_down ? 255 : 0) << "top_down " << top_down;
        EXPECT_EQ(out[0], kVals[0]) << "columns keep their order";
        EXPECT_EQ(out[3 * 4], kVals[3]);
    }
}

TEST_F(PresentLinearGl, EveryPieceOfStateComesBack) {
    const GLuint src = value_source();
    const Target dst = target(GL_RGBA8, GL_UNSIGNED_BYTE);
    const GLuint fbo = dst.fbo;
    const GLuint other = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const GLuint unit3 = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // A state that would spoil the draw if it were kept: everything blended to zero, every face
    // culled, green masked off.
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.UseProgram(gl_state.present_program);
    gl_fn.BindVertexArray(gl_state.present_vao);
    glViewport(1, 2, 3, 4);
    gl_fn.ActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, unit3);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, other);
    gl_fn.ActiveTexture(GL_TEXTURE3);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_ZERO);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_STENCIL_TEST);
    ASSERT_EQ(draw_texture_linear(src, 4, 2, 1, 1.0f, 0), 1);

    GLint v[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, v);
    EXPECT_EQ(GLuint(v[0]), gl_state.present_program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, v);
    EXPECT_EQ(GLuint(v[0]), gl_state.present_vao);
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v[3], 4);
    glGetIntegerv(GL_ACTIVE_TEXTURE, v);
    EXPECT_EQ(GLenum(v[0]), GLenum(GL_TEXTURE3));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, v);
    EXPECT_EQ(GLuint(v[0]), unit3);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, v);
    EXPECT_EQ(GLuint(v[0]), other);
    glBindTexture(GL_TEXTURE_2D, src);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, v);
    EXPECT_EQ(v[0], GL_NEAREST) << "the source's filters are its own again";
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, v);
    EXPECT_EQ(v[0], GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, other);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    for (GLenum cap : {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST})
        EXPECT_TRUE(glIsEnabled(cap)) << std::hex << cap;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, v);
    EXPECT_EQ(GLuint(v[0]), fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The draw itself ran with its own state: all channels written, nothing blended or culled.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (GLenum cap : {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST}) glDisable(cap);
    gl_fn.UseProgram(0);
    gl_fn.BindVertexArray(0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::vector<uint8_t> out = texture_pixels<uint8_t>(dst.texture, 4, 2, GL_UNSIGNED_BYTE);
    EXPECT_EQ(out[3 * 4], kVals[3]);
    EXPECT_EQ(out[1], 255) << "green was written despite the caller's mask";
    EXPECT_EQ(out[3], 255);
}

TEST_F(PresentLinearGl, NothingIsDrawnWithoutAContextAndANewContextBuildsAgain) {
    const GLuint src = value_source();
    ASSERT_EQ(draw_texture_linear(src, 4, 2, 1, 1.0f, 0), 1);
    gl_test_shutdown();
    EXPECT_EQ(draw_texture_linear(1, 4, 2, 1, 1.0f, 0), 0) << "no program, no vertex array";
    EXPECT_FALSE(xr_mirror_copy(nullptr, 1, 4, 2));
    ASSERT_EQ(gl_test_create(), 1);
    // The program of the old context is gone; the new one is compiled for this context.
    const std::vector<uint8_t> out = draw_into<uint8_t>(target(GL_RGBA8, GL_UNSIGNED_BYTE), value_source(), 1, 1.0f, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(out[3 * 4], kVals[3]);
}

// A 4:3 image in the 64 x 64 window sits at (0, 8, 64, 48). After the present, the back buffer
// is painted green outside it, red over its upper half and blue over its lower half (128 each).
PresentRect paint_window_after_present() {
    std::vector<uint32_t> pixels(32 * 240, 0xFF000000u);
    present(pixels.data(), 32, 240, 0, 1, 0);
    PresentRect r{};
    EXPECT_TRUE(present_last_image_rect(&r));
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glEnable(GL_SCISSOR_TEST);
    auto fill = [](int x, int y, int w, int h, float red, float green, float blue) {
        glScissor(x, y, w, h);
        glClearColor(red, green, blue, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    const float half = 128 / 255.0f;
    fill(0, 0, 64, 64, 0, half, 0);
    fill(r.x, r.y + r.h / 2, r.w, r.h - r.h / 2, half, 0, 0);
    fill(r.x, r.y, r.w, r.h / 2, 0, 0, half);
    glDisable(GL_SCISSOR_TEST);
    return r;
}

TEST_F(PresentLinearGl, TheMirrorCopiesTheLastImageRectangleInEitherTargetFormat) {
    testing::internal::CaptureStdout();
    PresentRect none{};
    EXPECT_FALSE(present_last_image_rect(&none)) << "nothing presented yet";
    const GLuint linear = make_texture(GL_RGBA8, 16, 12, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const GLuint srgb = make_texture(GL_SRGB8_ALPHA8, 16, 12, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_FALSE(xr_mirror_copy(nullptr, linear, 16, 12)) << "no last image rectangle";
    const PresentRect r = paint_window_after_present();
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 8);
    EXPECT_EQ(r.w, 64);
    EXPECT_EQ(r.h, 48);
    EXPECT_FALSE(xr_mirror_copy(nullptr, 0, 16, 12)) << "no target";
    EXPECT_FALSE(xr_mirror_copy(nullptr, linear, 0, 12));

    // The caller's state that must come back: other framebuffers, a scissor that would clip the
    // copy, sRGB writes on, texture unit 2 active, the default framebuffer reading its front.
    const GLuint scratch_tex = make_texture(GL_RGBA8, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const GLuint read_fbo = make_fbo(scratch_tex);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_FRONT);
    struct Case {
        GLuint target;
        int want;   // red of the upper half, blue of the lower half
    };
    const Case cases[] = {{linear, int(std::lround(srgb_to_linear(128 / 255.0f) * 255))}, {srgb, 128}};
    for (const Case& c : cases) {
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, read_fbo);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 1, 1);
        glEnable(GL_FRAMEBUFFER_SRGB);
        gl_fn.ActiveTexture(GL_TEXTURE2);
        ASSERT_TRUE(xr_mirror_copy(nullptr, c.target, 16, 12)) << (c.target == srgb ? "srgb" : "linear");
        GLint v = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &v);
        EXPECT_EQ(GLuint(v), read_fbo);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &v);
        EXPECT_EQ(GLuint(v), read_fbo);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &v);
        EXPECT_EQ(GLenum(v), GLenum(GL_TEXTURE2));
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glGetIntegerv(GL_READ_BUFFER, &v);
        EXPECT_EQ(GLenum(v), GLenum(GL_FRONT)) << "the window's read buffer";
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        gl_fn.ActiveTexture(GL_TEXTURE0);

        const std::vector<uint8_t> out = texture_pixels<uint8_t>(c.target, 16, 12, GL_UNSIGNED_BYTE);
        const std::string name = c.target == srgb ? "srgb target" : "linear target";
        for (int y : {1, 10}) {
            const uint8_t* px = &out[(size_t(y) * 16 + 8) * 4];
            // GL's row order is kept: the target's top rows are the image's upper half.
            const bool upper = y >= 6;
            EXPECT_NEAR(px[0], upper ? c.want : 0, 1) << name << " row " << y;
            EXPECT_NEAR(px[2], upper ? 0 : c.want, 1) << name << " row " << y;
            EXPECT_EQ(px[1], 0) << name << ": only the image rectangle is copied";
        }
    }
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    gl_fn.DeleteFramebuffers(1, &read_fbo);
    GLuint t[3] = {linear, srgb, scratch_tex};
    glDeleteTextures(3, t);
    testing::internal::GetCapturedStdout();
}

}  // namespace
