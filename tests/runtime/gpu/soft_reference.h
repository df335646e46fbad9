// A slow, literal model of the software rasterizer's rules for tests: every pixel decides every
// rule on its own (no span variants, no buffering, no tables), reading the blend, mask, window,
// modulation, filter and perspective settings from soft_state. The fast rasterizer must match it
// pixel for pixel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/gpu/soft_raster_state.h"

enum RefTriangleKind { REF_FLAT, REF_GOURAUD, REF_TEXTURED, REF_TEXTURED_GOURAUD };

struct RefTriangle {
    RefTriangleKind kind;
    int x[3], y[3];
    uint32_t c[3];            // 15-bit (flat uses c[0], Gouraud all three) or 24-bit (textured Gouraud)
    int u[3], v[3];
    int clut_x, clut_y, texpage, raw;   // raw: textured Gouraud only; textured takes raw_texture
};

// Draws one triangle into one surface, textures read from tex_vram (1x, 1024 x 512).
void ref_triangle(const RasterSurface& s, const uint16_t* tex_vram, const RefTriangle& t);

// Textured rectangle workers (slot 19 and slot 20 rules) on one surface.
void ref_rect_textured(const RasterSurface& s, const uint16_t* tex_vram, int x, int y, int w, int h,
                       int u, int v, int clut_x, int clut_y, int texpage);
void ref_rect_textured_ex(const RasterSurface& s, const uint16_t* tex_vram, int x, int y, int w,
                          int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y, int texpage);

// The rules for one texel and one blend, for direct checks.
uint16_t ref_tex_fetch(const uint16_t* vram, int u, int v, int texpage, int clut_x, int clut_y);
uint16_t ref_blend(uint16_t b, uint16_t f, int mode);

// "" when both images are equal, else where and how they first differ ("x,y model fast", with
// x and y for a line width of 1024 when the images are that wide, else the index).
std::string first_difference(const uint16_t* model, const uint16_t* fast, size_t count);

// A small deterministic generator for the randomized comparisons.
struct RefRandom {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};
