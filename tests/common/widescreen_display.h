// The widescreen situations the GPU and frontend tests run in, set up through the engine's own
// setters and the GPU's display registers (the engine computes the picture from them).
#pragma once
#include <cstdint>

// GPU display registers for a 15-bit picture of w x h at VRAM (x, y): w a multiple of 4 up to
// 640, h up to 240 (or up to 480 and even, interlaced); h 0 gives no picture.
void ws_test_display(int32_t w, int32_t h, int32_t x = 0, int32_t y = 0);
// The window at 16:9 with the game world on screen (every frame counts as game mode): native
// wide (mode 2: 53 extra pixels per side of a 320 picture) or projection squash (mode 1: 3:4).
void ws_test_wide(int32_t mode);
void ws_test_native_43(bool on);   // every frame is presented at native 4:3 while on
