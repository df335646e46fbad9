// The per-frame GL work record: the client bytes of a pixel, and on a real context the counts
// a frame's calls leave (draws, full-target passes, programs, uploads, read-backs with and
// without a stall) and the fragments the driver says the frame shaded.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_work.h"

namespace {

TEST(GlWork, PixelBytesOfClientFormats) {
    struct Case {
        GLenum format, type;
        uint32_t bytes;
    };
    const Case cases[] = {
        {GL_RGBA, GL_UNSIGNED_BYTE, 4},           {GL_BGRA, GL_UNSIGNED_BYTE, 4},
        {GL_RGB, GL_UNSIGNED_BYTE, 3},            {GL_RED, GL_UNSIGNED_BYTE, 1},
        {GL_RG, GL_UNSIGNED_BYTE, 2},             {GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2},
        {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2},  {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
        {GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2},   {GL_RGBA, GL_UNSIGNED_SHORT, 8},
        {GL_RGBA, GL_FLOAT, 16},                  {GL_DEPTH_COMPONENT, GL_FLOAT, 4},
        {GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4}, {GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 4},
        {GL_RGBA, GL_HALF_FLOAT, 8},
        // Pairs it does not know count nothing rather than a guess.
        {GL_RGBA, 0x1234, 0},                     {0x1234, GL_UNSIGNED_BYTE, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gl_pixel_bytes(c.format, c.type), c.bytes) << std::hex << c.format << " " << c.type;
}

GLuint build_flat_program() {
    const char* vs = "#version 330 core\nvoid main() { vec2 p = vec2(float((gl_VertexID << 1) & 2), "
                     "float(gl_VertexID & 2)); gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";
    const char* fs = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.5, 0.25, 1.0); }\n";
    const GLuint v = gl_fn.CreateShader(GL_VERTEX_SHADER), f = gl_fn.CreateShader(GL_FRAGMENT_SHADER);
    gl_fn.ShaderSource(v, 1, &vs, nullptr);
    gl_fn.ShaderSource(f, 1, &fs, nullptr);
    gl_fn.CompileShader(v);
    gl_fn.CompileShader(f);
    const GLuint p = gl_fn.CreateProgram();
    gl_fn.AttachShader(p, v);
    gl_fn.AttachShader(p, f);
    gl_fn.LinkProgram(p);
    GLint ok = 0;
    gl_fn.GetProgramiv(p, GL_LINK_STATUS, &ok);
    return ok ? p : 0;
}

// One frame of known work on a 64 x 32 target, then an empty frame: the first frame's record
// holds exactly that work, the second's nothing, and the totals both.
TEST(GlWork, CountsOneFramesCallsAndNothingElse) {
    ASSERT_NE(gl_test_window(), nullptr);
    std::string out;
    ASSERT_EQ(gl_test_create(&out), 1) << out;
    const GLuint program = build_flat_program();
    ASSERT_NE(program, 0u);

    GLuint tex = 0, fbo = 0, pbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);   // sizes only
    gl_fn.GenFramebuffers(1, &fbo);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(gl_fn.CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    gl_fn.GenBuffers(1, &pbo);
    glFinish();

    gl_work_frame_end();   // close whatever start-up drew
    gl_work_reset();

    const std::vector<uint16_t> texels(16 * 8, 0x7FFF);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 16, 8, GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(0, 0, 64, 32);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    gl_fn.UseProgram(program);
    gl_fn.BindVertexArray(gl_state.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);   // the full-target triangle
    gl_fn.BindVertexArray(gl_state.flat_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);   // three vertices of a primitive buffer: not a pass
    gl_fn.UseProgram(0);
    gl_fn.BindVertexArray(0);
    std::vector<uint8_t> pixels(64 * 32 * 4);
    glReadPixels(0, 0, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());   // waits
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    gl_fn.BufferData(GL_PIXEL_PACK_BUFFER, 64 * 32 * 4, nullptr, GL_STREAM_READ);
    glReadPixels(0, 0, 64, 32, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);   // queued
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Copies: a blit of the target's left half into the window, and 8 x 4 texels copied into a
    // texture, counted by their destination pixels.
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl_fn.BlitFramebuffer(0, 0, 32, 32, 32, 32, 0, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);   // mirrored
    GLuint copy = 0;
    glGenTextures(1, &copy);
    glBindTexture(GL_TEXTURE_2D, copy);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 8, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_work_frame_end();
    gl_work_frame_end();   // an empty frame

    GlWorkReport r{};
    gl_work_report(&r);
    EXPECT_EQ(r.frames, 2u);
    EXPECT_EQ(r.total.draw_calls, 2u);
    EXPECT_EQ(r.total.full_passes, 1u);
    EXPECT_EQ(r.total.programs_bound, 1u);
    EXPECT_EQ(r.total.uploads, 1u);
    EXPECT_EQ(r.total.upload_bytes, 16u * 8 * 2);
    EXPECT_EQ(r.total.readbacks, 2u);
    EXPECT_EQ(r.total.readback_bytes, 2u * 64 * 32 * 4);
    EXPECT_EQ(r.total.readback_stalls, 1u);
    EXPECT_EQ(r.total.copies, 2u);
    EXPECT_EQ(r.total.copy_pixels, 32u * 32 + 8 * 4);
    EXPECT_EQ(r.last.copies, 0u);
    EXPECT_EQ(r.last.draw_calls, 0u) << "the empty frame drew nothing";
    EXPECT_EQ(r.last.readbacks, 0u);
    EXPECT_EQ(r.last.uploads, 0u);

    // llvmpipe answers fragment-shader invocation queries: the first frame shaded its two
    // triangles' pixels (the whole 64 x 32 target, the second triangle at most as much again)
    // and at most its copies' pixels.
    if (r.fragments_counted) {
        glFinish();
        for (int i = 0; i < 4 && r.fragments_frame < 1; ++i) {
            gl_work_frame_end();
            gl_work_report(&r);
        }
        ASSERT_GE(r.fragments_frame, 1u);
        EXPECT_GE(r.fragments_total, 64u * 32);
        // llvmpipe draws the copies with a shader of its own: their pixels may count too.
        EXPECT_LE(r.fragments_total, 2u * 64 * 32 + 64 * 32 / 4 + 32 * 32 + 8 * 4)
            << "no more than the two triangles and the copies cover";
    }

    glDeleteTextures(1, &tex);
    glDeleteTextures(1, &copy);
    gl_fn.DeleteFramebuffers(1, &fbo);
    gl_fn.DeleteBuffers(1, &pbo);
    gl_work_reset();
    gl_test_shutdown();
}

}  // namespace
