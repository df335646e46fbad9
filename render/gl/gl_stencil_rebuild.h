// Stencil bit 0 (the mask bit) of the native-wide surfaces brought up to date with their colour
// alpha: pending rectangles above 1x, whole surfaces at 1x. Thread holding the GL context only.
// gl_wide_stencil_rebuild itself is declared in gl_seams.h where the drawing code finds it.
#pragma once
#include <epoxy/gl.h>

#include "render/gl/gl_seams.h"

// Stencil bit 0 of a width x height framebuffer rebuilt from its colour alpha (>= 0.5 sets it).
void gl_stencil_from_mask(GLuint framebuffer, int width, int height);
// Mask bits may have changed outside the stencils: the next rebuild does its whole work.
void gl_wide_stencil_mark_stale();
bool gl_wide_stencils_current();
