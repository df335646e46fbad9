// Display colour profiles and screen sampling: when the picture is read back on the CPU side
// (software presentation, thumbnails, screenshots), a 15-bit pixel is shown raw or through a
// table that imitates a television (CRT phosphor primaries, tube gamma, gain and black lift,
// converted to sRGB). 24-bit display pixels are never profiled.
#pragma once
#include <cstdint>

#include "runtime/gte/widescreen_gpu.h"   // DisplayGeometry

enum : int32_t { COLOR_PROFILE_RAW = 0, COLOR_PROFILE_CRT = 1, COLOR_PROFILE_COMPOSITE = 2,
                 COLOR_PROFILE_TRINITRON = 3 };

// Entry i (the 15-bit colour) is R, G, B at rgb[3 i]; identity is 1 for the plain 5-to-8-bit
// expansion.
struct ColorProfileLut {
    uint8_t rgb[32768 * 3];
    uint8_t identity;
};
static_assert(sizeof(ColorProfileLut) == 98305, "colour profile table is 98,305 bytes");

struct ColorProfileParams {
    int32_t profile;      // COLOR_PROFILE_*
    double strength;      // negative: the profile's default
    int32_t wide_gamut;   // 1: Display P3 output, else sRGB
};

// "raw", "crt", "composite", "trinitron" (exact case); 1 on a match, else 0.
int32_t color_profile_parse(const char* name, int32_t* out_profile);
ColorProfileLut* color_profile_lut_build(const ColorProfileParams* params);   // null: no memory
void color_profile_lut_free(ColorProfileLut* table);
int32_t color_profile_lut_is_identity(const ColorProfileLut* table);          // 0 for null
void color_profile_lut_lookup(const ColorProfileLut* table, uint16_t color, uint8_t* r,
                              uint8_t* g, uint8_t* b);

// The sampler's profile (4 and above, or negative, select raw). The table is built lazily on
// the next 15-bit sample; PSX_SCREEN, when it names a profile, overrides the selection then.
void gpu_set_color_profile(int32_t profile);
void gpu_sample_display_rgb(const uint16_t* image, const DisplayGeometry* geometry, int32_t x,
                            int32_t y, uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_sample_display_rgb_vram(const DisplayGeometry* geometry, int32_t x, int32_t y, uint8_t* r,
                                 uint8_t* g, uint8_t* b);
uint32_t gpu_sample_display_pixel(const DisplayGeometry* geometry, int32_t x, int32_t y);  // 0xFFRRGGBB
// count pixels of a 24-bit display row; past the end of the VRAM line they are 0xFF000000.
void gpu_read_display24_row(const DisplayGeometry* geometry, int32_t row, uint32_t* out,
                            int32_t count);

void color_profile_reset();   // raw, no table (tests)
