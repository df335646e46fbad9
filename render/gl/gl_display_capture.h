// Reading the displayed picture at the internal resolution, and the switch of the display into
// and out of 24-bit colour. While the display shows a 24-bit picture (a movie) the CPU image of
// VRAM is authoritative and GL leaves it alone; when the display returns to 15-bit the area the
// movie covered is cleared in every GL copy of VRAM.
#pragma once
#include <cstdint>

// A renderer operation: BGRA pixels of the VRAM rectangle at the internal scale into dst (rows
// stride bytes apart); the number written, 0 for an invalid request. Falls back to the CPU image
// through the software renderer when GL cannot read it (24-bit display, stride not a multiple of
// 4, renderer not ready).
int capture_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h);
// The GL read of the same: width x height x scale^2 pixels, 0 on failure; capacity in pixels.
int gl_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int stride, int64_t capacity, int* out_w,
                          int* out_h);
// Follows the GPU's 24-bit display flag (before every drawing and VRAM operation).
void gl_track_display24();
