// Textured triangles into the textured batch: the texels a triangle may sample, the pack of GL
// drawn VRAM before it is sampled, the batch keys and the TEXV vertices.
// NOT YET BUILT here: replacement textures and texture banks (none is used), projected
// primitives and seam widening; submissions draw the console's own texels.
#pragma once
#include <cstdint>

struct TexelRect {
    int32_t u0, v0, u1, v1;   // inclusive sampling bounds
};

// colour: r, g, b per vertex in 0..1; raw: no modulation; blend -1 or 0..3; rect null for triangles.
void gl_submit_textured(const int32_t* x, const int32_t* y, const int32_t* u, const int32_t* v,
                        const float* colour, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw,
                        int blend, const TexelRect* rect);
// Packs what GL drew before a page (x < 0: palette only) or its palette is sampled.
void gl_texture_read_hazard(int page_x, int page_y, int depth, int clut_x, int clut_y);

struct GlTexturedCounters {
    uint64_t submits, breaks[8];
};
extern GlTexturedCounters gl_textured_counters;
