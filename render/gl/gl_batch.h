// Primitive batches of the OpenGL backend: untextured triangles and lines (GeoVertex) and
// textured triangles (TEXV) are gathered and drawn into the VRAM target in one upload and as few
// draws as their passes need. Only one batch holds vertices at a time, so primitives reach VRAM
// in command order. Also the GL set-up every drawing path shares: the VRAM target with its
// scissor, the blend mapping of the semi-transparency modes, the mask-bit stencil, the bloom
// mark and the reset that leaves the GL state as every path expects to find it.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/gl/gl_shaders.h"

constexpr int GL_BATCH_VERTICES = 8190;
constexpr int GL_LINE_RECORDS = 1365;

struct GlLineRecord {
    GeoVertex a, b;      // the line's end vertices
    int32_t quad;        // batch offset of the six-vertex quad that stands for it
};

struct GlUntexturedBatch {
    GeoVertex v[GL_BATCH_VERTICES];
    GlLineRecord rec[GL_LINE_RECORDS];
    int32_t count, records;
    bool lines;
    int32_t blend;       // -1 none, 0..3
    int32_t set_mask;
    int32_t wide_class;
    int32_t depth_mode;  // 0 none, 1 PGXP depth test, 2 depth clear
    bool is_3d;
};

struct GlTexturedBatch {
    TexVertex v[GL_BATCH_VERTICES];
    int32_t count;
    int32_t blend;       // -1, 0..3, or 4: several modes in one pass
    int32_t set_mask;
    int32_t depth_mode;
    int32_t wide_class;
    bool is_3d;
    GLuint alt_texture;  // 0: the live 16-bit VRAM texture
    bool alt_palette;    // the alternative texture also serves palettes
    GLuint hd_texture;   // 0: the 1x1 default
    // Keys of the submission that filled it.
    uint64_t sample_mode;
    int32_t filter;
    uint32_t texture_window;
    bool draw_3d;
    bool filtered;       // a primitive filters, takes a replacement texture or texture LOD
};

extern GlUntexturedBatch gl_untextured;
extern GlTexturedBatch gl_textured;

// Flush places, each with its own number in the site tables.
enum GlFlushSite : uint32_t {
    SITE_TEXTURED_BEFORE_UNTEXTURED = 1,
    SITE_LINE_KEYS, SITE_LINE_FULL, SITE_QUAD_KEYS, SITE_QUAD_FULL, SITE_TRIANGLE_KEYS,
    SITE_TRIANGLE_FULL, SITE_IMMEDIATE_LINE, SITE_DEPTH_CLEAR, SITE_CHECK_MASK, SITE_DRAW_AREA,
    SITE_DRAW_OFFSET, SITE_FILL, SITE_COPY, SITE_RECT_WIDE, SITE_CPU_WRITES, SITE_ENSURE,
    SITE_HD_MODE, SITE_TEX_HAZARD, SITE_TEX_UNTEXTURED, SITE_TEX_BREAK, SITE_TEX_FULL,
    SITE_TEX_ALONE, SITE_CPU_UPLOADS, SITE_OPTIONS, SITE_HD_CACHE, SITE_HD_EVICT, SITE_DISPLAY24,
    SITE_READ_HIRES, SITE_WIDE_MODE, SITE_WIDE_DISPLAY, SITE_WIDE_SURFACE, SITE_WIDE_RESET, SITE_WIDE_FILL,
    SITE_WIDE_MARGINS, SITE_PASS_GUARD, SITE_WIDE_READ,
};

struct BatchSiteCounter {
    uint32_t site;   // 0 empty
    uint64_t count;
};
extern BatchSiteCounter gl_untextured_sites[128], gl_textured_sites[128];
// Counts a flush of site in a table: probing from site & 127 upward; a full table loses it.
void batch_site_count(BatchSiteCounter* table, uint32_t site);

// Count (when non-empty) and flush.
void gl_flush_untextured_at(uint32_t site);
void gl_flush_textured_at(uint32_t site);
void gl_flush_batches_at(uint32_t site);   // untextured, then textured

// primitive GL_TRIANGLES (n 3) or GL_LINES (n 2); blend -1 or 0..3.
void gl_submit_untextured(GLenum primitive, const int32_t* x, const int32_t* y, const uint16_t* colour,
                          int n, int blend);
void gl_flush_untextured_batch();
void gl_flush_textured_batch();
void gl_flush_line_batch();                // only a non-empty batch of GL lines
void gl_batches_reset();                   // both empty, site tables cleared

// Shared set-up. The VRAM target bound with its viewport and the draw-area scissor.
void gl_bind_vram_target();
void gl_apply_blend(int blend);            // -1 off, 0..3 the mode, 4 the per-texel mode
// The mask stencil for the current check-mask and the given set-mask.
void gl_apply_mask_stencil(int set_mask);
// Second-pass stencil: EQUAL 0 / INVERT with check-mask on, else ALWAYS 1 / REPLACE.
void gl_apply_mask_stencil_set();
void gl_reset_gl_state();
// copy_program drawing into the VRAM target (scissor on, blending off) from a texture on unit 0.
void gl_begin_copy_draw(GLuint source, int maskset, int src_div, int off_x, int off_y);
void gl_upload_copy_quad(int x0, int y0, int x1, int y1);   // end-exclusive native pixels
// Bloom passes over the vertices just drawn (draw: the caller's draw call); t: -1 unknown.
void gl_bloom_passes(GLuint program, int blend, int t, bool flat, void (*draw)(void*), void* ctx);
bool gl_stencil_stale();
void gl_mark_stencil(bool stale);
