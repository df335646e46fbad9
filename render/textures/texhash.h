// XXH3-64 hashes of VRAM rectangles and palettes: the texture and palette hashes that name
// dumps and find replacements.
#pragma once
#include <cstddef>
#include <cstdint>

// XXH3-64 (seed 0) of the rows y..y+h-1, each the w pixels from column x as little-endian bytes;
// 0 when vram is null, vram_pixels < 0x80000, w or h is 0, or the rectangle leaves VRAM.
uint64_t texhash_vram_rect(const uint16_t* vram, uint64_t vram_pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// XXH3-64 (seed 0) of n values as 2n little-endian bytes; 0 when n > 0x80000 or p is null with n > 0.
uint64_t texhash_halfwords(const uint16_t* p, uint64_t n);
// XXH3-64 (seed 0) of h rows of w values, row r starting at first + r * stride.
uint64_t texhash_rows(const uint16_t* first, size_t stride, uint32_t w, uint32_t h);
