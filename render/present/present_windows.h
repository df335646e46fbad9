// High-resolution windows: when the GPU limit or the VRAM budget keeps the VRAM surface at 1x,
// up to four column ranges of VRAM (full height) are kept at the display scale, each with its own
// colour texture, depth-stencil and framebuffer, so the displayed area still presents at full
// detail. Windows are 64-column aligned, merged when they can be, and emptied when the renderer
// re-creates its surfaces. Thread holding the GL context only.
// HiresWindow, hires_window_tiles, present_window_surfaces, present_wide_tiles and the window
// clear/copy/stamp calls are declared in gl_seams.h where the drawing code finds them.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/gl/gl_seams.h"

// The window covering columns [x0, x1), allocated or merged when needed; null when none can be
// had (that display then presents at 1x). Only while window mode is on and the VRAM surface exists.
const HiresWindow* hires_window_for(int x0, int x1);
// A new window over [x0, x1) replacing the windows whose bits are set in replace_mask; null on failure.
const HiresWindow* hires_window_alloc(int x0, int x1, uint32_t replace_mask);
void present_release_hires_windows();   // deletes the windows (context still current)
// Bytes a window of these columns costs at display scale S (colour and depth-stencil).
uint64_t hires_window_estimate(int columns, int scale);
