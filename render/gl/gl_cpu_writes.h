// Rectangles of the CPU's VRAM image that are newer than the GL textures: at most 16, merged
// where they contain, repeat or extend one another, pushed to GL in one go before GL reads VRAM.
#pragma once
#include <cstdint>

struct VramRect {
    int32_t x0, y0, x1, y1;   // inclusive
    int32_t valid;
};

// Adds an inclusive rectangle (clamped to VRAM; ignored when empty). A 17th distinct
// rectangle flushes the list first when the pipeline is ready, else folds everything into one.
void gl_queue_cpu_vram_write(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// A transfer rectangle that may wrap at 1024 x 512: up to four rectangles.
void gl_queue_cpu_vram_write_wrapped(int32_t x, int32_t y, int32_t w, int32_t h);
// Draws the open batches, then uploads every pending rectangle from the CPU image into both 1x
// textures and stamps it into the internal surface (colour, mask alpha and stencil bit 0).
void gl_flush_cpu_vram_writes();
int gl_cpu_writes_count();
const VramRect* gl_cpu_writes();
void gl_cpu_writes_clear();
