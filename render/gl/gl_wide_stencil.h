// Stencil bit 0 of a framebuffer rebuilt from its alpha (the mask bit), tile by tile through the
// copy/stencil scratch, and the pending rectangles of the four native-widescreen surfaces whose
// stencil still has to be rebuilt.
#pragma once
#include <cstdint>

#include <epoxy/gl.h>

void gl_wide_stencil_pending_add(int surface, int x0, int y0, int x1, int y1);   // end-exclusive
// Stamps a surface's pending rectangle; with split, the centre band between the margins stays
// pending and only the margins are stamped.
void gl_wide_stencil_flush(int surface, int split);
// Stencil bit 0 := alpha >= 0.5 inside (x, y, w, h) of a fb_w x fb_h framebuffer.
void gl_copy_stencil_scratch(GLuint fbo, int fb_w, int fb_h, int x, int y, int w, int h);
