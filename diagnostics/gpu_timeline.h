// GPU timeline ring: VBlanks, display-area changes, drawing-area corners and fills, each with
// the cycle and frame.
#pragma once
#include <cstdint>

// kind 1 VBlank (lcf), 2 GP1 05 (x, y), 3 GP0 E3 (left, top), 9 fill.
void gpu_timeline_push(uint32_t kind, uint32_t a, uint32_t b);
