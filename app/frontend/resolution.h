// Internal resolution: target lines by name or number, the supersampling factor, the integer
// internal scale they give, and the names start-up prints.
#pragma once
#include <cstdint>

// "native" 1, "720p", "1080p", "1440p", "4k" 2160, "5k" 2880, "8k" 4320, "display" -1 (any
// case, whole text), or decimal digits only with a value 2..8640. False leaves lines untouched.
bool parse_resolution_name(const char* text, int32_t* lines);
// "1.5x" and the like: thousandths 1000..4000, or 0 when the text is not understood.
int32_t parse_supersample(const char* text);
// The scale for target lines T (0 unset), supersampling S (thousandths), display height D,
// reference lines H and the renderer's cap (32 for OpenGL, 4 otherwise). previous is kept for
// T = 0.
int32_t internal_scale_for(int32_t T, int32_t S, int32_t D, int32_t H, bool opengl, int32_t previous);
// The same rule with a cap of its own.
int32_t internal_scale_capped(int32_t T, int32_t S, int32_t D, int32_t H, int32_t cap, int32_t previous);
// The target lines in force: PSX_INTERNAL_RESOLUTION's, else the mod's, else the configured one.
int32_t internal_resolution_target();
// Updates the internal scale (the supersampling factor of the runtime settings) from the
// environment target, the mod's, or the configured internal resolution, with the runtime
// settings' supersample and reference lines.
void compute_internal_scale(int32_t display_height);
// The current display mode height of the window's display (primary with none), 0 unknown.
int32_t display_height_pixels(void* window);
// "Native", "720p", "1080p", "1440p", "4K", "5K", "8K", "Match display"; null for other values.
const char* resolution_display_name(int32_t lines);
