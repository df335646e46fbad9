// Render targets made for the presentation side's features: the native-wide stencil target and
// a colour target (with an optional renderbuffer) kept at a wanted size. Thread holding the GL
// context only.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

// A nearest-filtered RGBA8 colour texture of (wide width x 512) x scale with a depth-stencil
// renderbuffer, cleared (colour 0, stencil 0, depth 1); false and nothing kept on failure.
bool gl_create_stencil_target(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer);
// (Re)creates the target when its stored size differs from width x height; renderbuffer null for
// none. False ("tanvelisk: GL FBO incomplete (0x%X)") when the framebuffer is incomplete.
bool gl_ensure_fbo(GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer, int32_t* stored_w,
                   int32_t* stored_h, int width, int height, GLenum internal_format, GLenum format, GLenum type);
