// Shared set-up of the software rasterizer tests: a 1x VRAM image of their own, the rasterizer
// reset and bound to it, and readers for the 1x image and the shadow.
#pragma once
#include <cstdint>

#include "runtime/gpu/soft_raster_state.h"

uint16_t* soft_test_vram();                 // 1024 x 512, zeroed by soft_test_begin
void soft_test_begin(int scale = 1);        // rasterizer at power-on, bound, at this scale
uint16_t vram_px(int x, int y);
uint16_t shadow_px(int x, int y);           // shadow pixel, shadow coordinates
void fill_vram_random(uint64_t seed);       // every pixel random

// The whole GPU at power-on with the software backend active and VRAM cleared (GP0 scripts).
void soft_gpu_power_on();
