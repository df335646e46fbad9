// Textured triangles into the textured batch: the texels a triangle may sample, the pack of GL
// drawn VRAM before it is sampled, the batch keys and the TEXV vertices.
// Also the replacement texture or texture bank a primitive samples instead of VRAM, seam
// widening of precise triangles, and projected oversize primitives clipped in clip space.
#pragma once
#include <cstdint>

#include "runtime/gpu/texpack_ops.h"   // TexelRect: inclusive sampling bounds


// colour: r, g, b per vertex in 0..1; raw: no modulation; blend -1 or 0..3; rect null for triangles.
void gl_submit_textured(const int32_t* x, const int32_t* y, const int32_t* u, const int32_t* v,
                        const float* colour, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw,
                        int blend, const TexelRect* rect);
// The draw passes of a textured batch whose count vertices are uploaded and whose textures are
// bound: semi-transparency passes and bloom passes (t: the batch's 3D flag, -1 unknown), the
// blending and mask stencil of the last pass left set; mark_stale records a stencil left behind
// the alpha (only the VRAM target keeps that record).
void gl_textured_draw_passes(int blend, int set_mask, int t, int depth_mode, int count, bool mark_stale);
// The runs of one primitive (gl_runs.h) never overlap one another: between begin and end a
// semi-transparent primitive's draw-alone rule keeps them in one batch and flushes it at the end.
void gl_textured_group_begin();
void gl_textured_group_end();
// Packs what GL drew before a page (x < 0: palette only) or its palette is sampled.
void gl_texture_read_hazard(int page_x, int page_y, int depth, int clut_x, int clut_y);

struct GlTexturedCounters {
    uint64_t submits, breaks[8], seam_widenings;
};
extern GlTexturedCounters gl_textured_counters;

// Record: three vertices of X, Y (clip space, drawing offset included), W, u, v, r, g, b (0..1).
// A renderer operation; a triangle with every W below 1 or outside the widened area draws nothing.
void gl_projected_oversize(const double* record, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw,
                           int blend, int perspective);
// The GPU's clamped textured polygons (one triangle of three vertices): drawn through
// gl_projected_oversize while the OpenGL backend is active; a test may take them (gl_seam).
struct ProjectedVertex;
void projected_oversize(const ProjectedVertex* v, int page, int clut_x, int clut_y, int blend, int raw,
                        int perspective);
