// The texels one textured draw samples: a rectangle of one texture page, read through one
// palette, with the VRAM image it was read from. The lookup builds it from a draw; the
// asset-root match, the candidate search, the compositions and the dump capture read it.
#pragma once
#include <cstdint>

struct SampledRegion {
    uint16_t page_x = 0;  // VRAM x of the texture page: (texpage & 0xF) * 64
    uint16_t page_y = 0;  // VRAM y of the texture page: ((texpage >> 4) & 1) * 256
    uint8_t mode = 0;     // 0 4-bit palette, 1 8-bit palette, 2 15-bit direct; never 3
    uint8_t u_min = 0, u_max = 0, v_min = 0, v_max = 0;  // inclusive texel bounds after the window
    uint16_t clut_x = 0, clut_y = 0;                     // palette position as the draw gave it
    const uint16_t* vram = nullptr;                      // 1024 x 512 image published last
    uint32_t vram_pixels = 0;                            // 0x80000; less means the record is refused
};

// Pixels of the whole VRAM image; a region with fewer is refused by every reader.
constexpr uint32_t kSampledVramPixels = 0x80000;
