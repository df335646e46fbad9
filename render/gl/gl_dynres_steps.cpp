/*
 * Owns the GL objects of a scale change, three programs and a 1024x512 scratch target, and the
 * draws that resample a region. gl_build_decimate_programs has to succeed first, since the names
 * in dynres_steps start at 0. A region is drawn by dynres_draw_setup and dynres_resample_draw,
 * with dynres_draw_done at the end; gl_rescale_region does all three for one rectangle.
 * gl_create_vram_target makes the surface to be filled and returns either a complete target or
 * three zero names.
 */
#include "render/gl/gl_dynres_steps.h"

#include <cstdio>
#include <initializer_list>

#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_shader_sources_dynres.h"
#include "render/gl/gl_state.h"

DynresSteps dynres_steps{};

namespace {

// Names that are 0 are skipped, so a half-made target can be given up at any stage.
void delete_target(GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer) {
    if (*framebuffer) gl_fn.DeleteFramebuffers(1, framebuffer);
    if (*texture) glDeleteTextures(1, texture);
    if (*renderbuffer) gl_fn.DeleteRenderbuffers(1, renderbuffer);
    *framebuffer = *texture = *renderbuffer = 0;
}

GLint loc(GLuint program, const char* name) { return gl_fn.GetUniformLocation(program, name); }

}  // namespace

// Each part is made only while its name is 0, so a repeated call builds nothing twice, and a call
// after a failure goes on from the part that failed.
bool gl_build_decimate_programs() {
    DynresSteps& d = dynres_steps;
    if (d.decimate == 0) {
        d.decimate = gl_compile_program(kDynresVs, kDynresDecimateFs, 0);
        if (d.decimate == 0) return false;
        d.dec_hr = loc(d.decimate, "u_hr");
        d.dec_s = loc(d.decimate, "u_s");
    }
    if (d.upscale == 0) {
        d.upscale = gl_compile_program(kDynresVs, kDynresUpscaleFs, 0);
        if (d.upscale == 0) return false;
        d.up_src = loc(d.upscale, "u_src");
        d.up_s = loc(d.upscale, "u_s");
    }
    if (d.resample == 0) {
        d.resample = gl_compile_program(kDynresVs, kDynresResampleFs, 0);
        if (d.resample == 0) return false;
        d.rs_src = loc(d.resample, "u_src");
        d.rs_old = loc(d.resample, "u_old");
        d.rs_new = loc(d.resample, "u_new");
        d.rs_off = loc(d.resample, "u_off");
        d.rs_src_off = loc(d.resample, "u_src_off");
    }
    if (d.scratch_fbo == 0) {
        d.scratch_texture = gl_create_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_fn.GenFramebuffers(1, &d.scratch_fbo);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, d.scratch_fbo);
        gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.scratch_texture, 0);
        const GLenum status = gl_fn.CheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            std::printf("tanvelisk: GL FBO incomplete (0x%X)\n", unsigned(status));
            gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
            gl_fn.DeleteFramebuffers(1, &d.scratch_fbo);
            glDeleteTextures(1, &d.scratch_texture);
            // Back to 0, or the next call would take the deleted target for a finished one.
            d.scratch_fbo = d.scratch_texture = 0;
            return false;
        }
        // glClear obeys the scissor test, so a rectangle left on by earlier drawing would leave
        // part of the texture uncleared.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return true;
}

void dynres_steps_release_gl() {
    DynresSteps& d = dynres_steps;
    for (GLuint p : {d.decimate, d.upscale, d.resample})
        if (p && gl_fn.DeleteProgram) gl_fn.DeleteProgram(p);
    if (d.scratch_fbo) gl_fn.DeleteFramebuffers(1, &d.scratch_fbo);
    if (d.scratch_texture) glDeleteTextures(1, &d.scratch_texture);
    d = DynresSteps{};
}

void dynres_steps_forget() { dynres_steps = DynresSteps{}; }

bool gl_create_vram_target(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer) {
    GlRendererState& s = gl_state;
    *texture = *renderbuffer = *framebuffer = 0;
    // Older errors are drained first, so that glGetError below speaks only for this allocation,
    // including running out of memory.
    gl_drain_errors();
    if (scale < 1 || (s.fail_surface_from > 0 && scale >= s.fail_surface_from)) return false;
    const int w = 1024 * scale, h = 512 * scale;
    // With a limit of 16384, 16x gives 16384x8192 and passes, while 17x would be 17408 wide and is
    // refused.
    if (s.gpu_max_dim > 0 && (w > s.gpu_max_dim || h > s.gpu_max_dim)) return false;
    *texture = gl_create_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.GenRenderbuffers(1, renderbuffer);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
    gl_fn.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        delete_target(texture, renderbuffer, framebuffer);
        return false;
    }
    gl_fn.GenFramebuffers(1, framebuffer);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    gl_fn.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *renderbuffer);
    const GLenum status = gl_fn.CheckFramebufferStatus(GL_FRAMEBUFFER);
    s.last_fbo_status = status;
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("tanvelisk: GL FBO incomplete (0x%X)\n", unsigned(status));
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
        delete_target(texture, renderbuffer, framebuffer);
        return false;
    }
    glDisable(GL_SCISSOR_TEST);
    // glClear also obeys the stencil and depth write masks, so both are opened. Colour is left out
    // of the clear; filling it is up to the caller.
    glStencilMask(0xFF);
    glDepthMask(GL_TRUE);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        delete_target(texture, renderbuffer, framebuffer);
        return false;
    }
    return true;
}

void dynres_draw_setup(GLuint framebuffer, int x, int y, int w, int h) {
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(x, y, w, h);
    // The scissor stays on until dynres_draw_done, so a clear or blit in between would be cut to
    // this rectangle.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_fn.BindVertexArray(gl_state.empty_vao);
    gl_fn.ActiveTexture(GL_TEXTURE0);
}

// off is the corner of the target rectangle in texels of the new scale, src the matching corner of
// the source in texels of the old one. For a rectangle at x 320, packed at 0 and going from 4x to
// 2x, they are 640 and 0.
void dynres_resample_draw(GLuint src_texture, int old_scale, int new_scale, int off_x, int off_y, int src_x,
                          int src_y) {
    const DynresSteps& d = dynres_steps;
    gl_fn.UseProgram(d.resample);
    glBindTexture(GL_TEXTURE_2D, src_texture);
    gl_fn.Uniform1i(d.rs_src, 0);
    gl_fn.Uniform1i(d.rs_old, old_scale);
    gl_fn.Uniform1i(d.rs_new, new_scale);
    gl_fn.Uniform2i(d.rs_off, off_x, off_y);
    gl_fn.Uniform2i(d.rs_src_off, src_x, src_y);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void dynres_draw_done() {
    glDisable(GL_SCISSOR_TEST);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// src_x and src_y are texels of the old scale, but x, y, w and h are 1x pixels: x 16 and w 320 at
// new scale 2 fill columns 32 to 671. The source must not be the target's own texture, because GL
// leaves reading a surface while drawing to it undefined.
void gl_rescale_region(GLuint src_texture, int src_x, int src_y, int old_scale, GLuint target_framebuffer, int x,
                       int y, int w, int h, int new_scale) {
    if (dynres_steps.resample == 0 || w <= 0 || h <= 0 || old_scale < 1 || new_scale < 1) return;
    dynres_draw_setup(target_framebuffer, x * new_scale, y * new_scale, w * new_scale, h * new_scale);
    dynres_resample_draw(src_texture, old_scale, new_scale, x * new_scale, y * new_scale, src_x, src_y);
    dynres_draw_done();
}
