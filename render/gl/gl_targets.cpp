/*
 * Builds framebuffers from a colour texture and a depth-stencil renderbuffer, and releases them as
 * a set. The caller owns the GL names through the pointers it passes in. When a framebuffer cannot
 * be made, the parts already created are deleted and the names zeroed, so a later call starts from
 * nothing.
 */
#include "render/gl/gl_targets.h"

#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"

namespace {

// Accepts null pointers and zero names, so it also works on a half-built target; zeroing the names
// keeps a second call from deleting them again.
void delete_target(GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer) {
    if (framebuffer && *framebuffer) gl_fn.DeleteFramebuffers(1, framebuffer);
    if (texture && *texture) glDeleteTextures(1, texture);
    if (renderbuffer && *renderbuffer) gl_fn.DeleteRenderbuffers(1, renderbuffer);
    if (framebuffer) *framebuffer = 0;
    if (texture) *texture = 0;
    if (renderbuffer) *renderbuffer = 0;
}

GLuint depth_stencil_buffer(int width, int height) {
    GLuint rb = 0;
    gl_fn.GenRenderbuffers(1, &rb);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, rb);
    gl_fn.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, 0);
    return rb;
}

}  // namespace

bool gl_create_stencil_target(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer) {
    const int w = gl_state.wide_width * scale, h = 512 * scale;
    if (w <= 0 || h <= 0) return false;
    *texture = gl_create_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    *renderbuffer = depth_stencil_buffer(w, h);
    if (!gl_create_fbo(framebuffer, *texture, *renderbuffer)) {
        delete_target(texture, renderbuffer, framebuffer);
        return false;
    }
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    // A clear obeys the scissor box and the write masks, so all of them are opened first;
    // otherwise parts of the new surface would keep undefined contents.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

bool gl_ensure_fbo(GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer, int32_t* stored_w,
                   int32_t* stored_h, int width, int height, GLenum internal_format, GLenum format, GLenum type) {
    if (width <= 0 || height <= 0) return false;
    if (*framebuffer != 0 && *stored_w == width && *stored_h == height) return true;
    delete_target(texture, renderbuffer, framebuffer);
    *stored_w = *stored_h = 0;
    *texture = gl_create_texture(internal_format, width, height, format, type);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (renderbuffer) *renderbuffer = depth_stencil_buffer(width, height);
    if (!gl_create_fbo(framebuffer, *texture, renderbuffer ? *renderbuffer : 0)) {
        // The stored size is already 0 and this zeroes the framebuffer name, so the next call
        // tries again instead of returning early.
        delete_target(texture, renderbuffer, framebuffer);
        return false;
    }
    *stored_w = width;
    *stored_h = height;
    return true;
}
