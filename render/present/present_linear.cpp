/*
 * Draws a texture over the whole viewport with one lazily built program, and copies the window's
 * last image rectangle into an XR mirror texture. xr_mirror_copy either blits that rectangle or
 * copies it into a scratch texture and hands it to draw_texture_linear, depending on the target's
 * format. Program, uniform locations and scratch texture share the record ld and belong to one GL
 * context. Both entry points query GL state before changing it and write it back afterwards, so
 * the order of the save and restore steps matters.
 */
#include "render/present/present_linear.h"

#include <epoxy/gl.h>

#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_state.h"
#include "render/present/present_geometry.h"
#include "render/present/present_log.h"

namespace {

// A zero name means not made yet, so a value-initialised record is a complete reset. The scratch
// size must match the storage last allocated, as it decides between reallocating and updating in
// place.
struct LinearDraw {
    GLuint program;
    bool failed;                       // compiling failed once; not tried again on this context
    GLint u_tex, u_uv_rect, u_gamma, u_linear;
    GLuint scratch;                    // the window copy of the mirror (non-sRGB targets)
    int scratch_w, scratch_h;
};
LinearDraw ld{};

// A failed compile is remembered, so later presents get 0 at once instead of compiling again.
// Without a context it returns 0 but leaves failed clear, and a later call can still build the
// program.
GLuint linear_program() {
    if (ld.program == 0 && !ld.failed && gl_state.gl_context != nullptr) {
        const GlProgramSource& s = gl_linear_program_source;
        ld.program = gl_compile_program(s.vertex, s.fragment, s.dual_source);
        ld.failed = ld.program == 0;
        if (ld.program != 0) {
            ld.u_tex = gl_fn.GetUniformLocation(ld.program, "u_tex");
            ld.u_uv_rect = gl_fn.GetUniformLocation(ld.program, "u_uv_rect");
            ld.u_gamma = gl_fn.GetUniformLocation(ld.program, "u_gamma");
            ld.u_linear = gl_fn.GetUniformLocation(ld.program, "u_linear");
        }
    }
    return ld.program;
}

// The enables the draw switches off, in the order they are saved and put back.
constexpr GLenum kDrawEnables[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};

void set_enable(GLenum cap, bool on) {
    if (on) glEnable(cap);
    else glDisable(cap);
}

}  // namespace

int draw_texture_linear(uint32_t texture, int32_t width, int32_t height, int top_down, float gamma, int linearise) {
    const GLuint vao = gl_state.empty_vao;
    const GLuint program = linear_program();
    // Tested before any state is touched, so this early return has nothing to restore.
    if (program == 0 || vao == 0) return 0;
    GLint old_program = 0, old_vao = 0, old_active = 0, old_binding = 0, old_min = 0, old_mag = 0;
    GLint viewport[4] = {};
    GLboolean mask[4] = {};
    bool enabled[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &old_program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &old_vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &old_active);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) enabled[i] = glIsEnabled(kDrawEnables[i]) == GL_TRUE;
    // Unit 0 is selected before its binding is read, because GL_TEXTURE_BINDING_2D reports on the
    // active unit.
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_binding);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Filters live in the texture object, so they are saved from the source itself. The scratch
    // texture is never given filters when it is made; its default minification filter expects
    // mipmaps, and GL_LINEAR lets its single level be sampled.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &old_min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &old_mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum cap : kDrawEnables) glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, width, height);
    gl_fn.UseProgram(program);
    gl_fn.Uniform1i(ld.u_tex, 0);
    gl_fn.Uniform1f(ld.u_gamma, gamma);
    gl_fn.Uniform1i(ld.u_linear, linearise ? 1 : 0);
    // Exchanging the second and fourth values swaps the two vertical ends, so one program serves
    // both row orders.
    if (top_down) gl_fn.Uniform4f(ld.u_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    else gl_fn.Uniform4f(ld.u_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
    gl_fn.BindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Everything back as it was.
    gl_fn.BindVertexArray(GLuint(old_vao));
    gl_fn.UseProgram(GLuint(old_program));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    for (int i = 0; i < 4; ++i) set_enable(kDrawEnables[i], enabled[i]);
    // The filters go back while the source is still bound; after the rebind below, these calls
    // would alter the caller's texture instead.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, old_min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, old_mag);
    glBindTexture(GL_TEXTURE_2D, GLuint(old_binding));
    gl_fn.ActiveTexture(GLenum(old_active));
    return 1;
}

// The early checks make no GL call. Once state has been saved, an incomplete framebuffer, a
// refused draw or a GL error still runs through the restore steps before false is returned.
bool xr_mirror_copy(void*, uint32_t target_texture, int32_t width, int32_t height) {
    PresentRect r{};
    if (!gl_state.gl_ready || target_texture == 0 || width <= 0 || height <= 0 || !present_last_image_rect(&r) ||
        r.w <= 0 || r.h <= 0)
        return false;
    GLint read_fbo = 0, draw_fbo = 0, active = 0, unit0 = 0, read_buffer = 0, format = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit0);
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE, srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    // The target's own format: a target holding sRGB values takes the window's bytes as they are.
    glBindTexture(GL_TEXTURE_2D, target_texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    GLuint temp = 0;
    gl_fn.GenFramebuffers(1, &temp);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, temp);
    gl_fn.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_texture, 0);
    bool ok = false;
    if (gl_fn.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        // Errors left over from earlier calls are drained, so the check at the end reports on this
        // copy alone.
        while (glGetError() != GL_NO_ERROR) {
        }
        // The window: its back buffer, or the current slot's attachment while the present thread runs.
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glGetIntegerv(GL_READ_BUFFER, &read_buffer);
        glReadBuffer(gl_state.present_redirect ? GL_COLOR_ATTACHMENT0 : GL_BACK);
        // With this enabled, a blit into an sRGB texture could convert the values on write. The
        // scissor test clips blits and draws alike, and draw_texture_linear leaves it alone, so it
        // is switched off here for both branches.
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_SCISSOR_TEST);
        bool drawn = true;
        if (format == GL_SRGB8_ALPHA8) {
            // The blit scales as it copies: a 1440x1080 image at x 240 is read from columns 240 to
            // 1680 and fills 0 to width.
            gl_fn.BlitFramebuffer(r.x, r.y, r.x + r.w, r.y + r.h, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                                  GL_LINEAR);
        } else {
            if (ld.scratch == 0) {
                glGenTextures(1, &ld.scratch);
                ld.scratch_w = ld.scratch_h = 0;
            }
            glBindTexture(GL_TEXTURE_2D, ld.scratch);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            // New storage is allocated only when the image size changes; at a steady size the
            // existing texture is overwritten.
            if (ld.scratch_w != r.w || ld.scratch_h != r.h) {
                glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r.x, r.y, r.w, r.h, 0);
                ld.scratch_w = r.w, ld.scratch_h = r.h;
            } else {
                glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.x, r.y, r.w, r.h);
            }
            // The copy keeps GL's bottom-up rows; drawn as such, the target matches the blit.
            drawn = draw_texture_linear(ld.scratch, width, height, 0, 1.0f, 1) != 0;
        }
        // The read buffer is a setting of the bound read framebuffer, so it is put back before the
        // caller's framebuffer returns.
        glReadBuffer(GLenum(read_buffer));
        ok = drawn && glGetError() == GL_NO_ERROR;
    }
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
    gl_fn.DeleteFramebuffers(1, &temp);
    glBindTexture(GL_TEXTURE_2D, GLuint(unit0));
    gl_fn.ActiveTexture(GLenum(active));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    return ok;
}

void present_linear_release_gl() {
    if (ld.program != 0 && gl_fn.DeleteProgram) gl_fn.DeleteProgram(ld.program);
    if (ld.scratch != 0) glDeleteTextures(1, &ld.scratch);
    present_linear_forget();
}

// Clears failed as well, so a new context gets a fresh compile attempt. With the old context still
// alive, the GL objects would leak.
void present_linear_forget() { ld = LinearDraw{}; }
