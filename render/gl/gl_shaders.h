// The renderer's nine GLSL programs: present and blend (finished images), flat and textured
// (console primitives into the internal surface), textured nearest (the textured program without
// the filters, replacement textures and texture LOD, whose branches a software rasterizer would
// run for every pixel whether taken or not), copy and window copy (exact VRAM texel copies
// split by the mask bit), decimate (surface back to 16-bit VRAM values) and mask tile (stencil
// from the mask bit). Vertex layouts: GeoVertex (24 bytes) for flat, TEXV (108 bytes) for
// textured, an 8-byte position for the copies; the others take no attributes.
#pragma once
#include <epoxy/gl.h>

enum GlProgramId {
    GL_PROG_PRESENT,
    GL_PROG_BLEND,
    GL_PROG_FLAT,
    GL_PROG_TEXTURED,
    GL_PROG_COPY,
    GL_PROG_WINDOW_COPY,
    GL_PROG_DECIMATE,
    GL_PROG_MASK_TILE,
    GL_PROG_TEXTURED_NEAREST,
    GL_PROGRAM_COUNT
};

struct GlProgramSource {
    const char* name;
    const char* vertex;
    const char* fragment;
    int dual_source;   // "frag" and "blend_factor" bound for dual-source blending
};
extern const GlProgramSource gl_program_sources[GL_PROGRAM_COUNT];
// Built on first use by the linear texture draw (present_linear.h): the output program's vertex
// stage with a fragment stage of u_tex, u_gamma and u_linear.
extern const GlProgramSource gl_linear_program_source;

// GeoVertex: a_col.a = mask + 2 x (sz + 65536 x cp) + dither x GPU_GEO_DITHER_CODE; negative
// marks a depth-clear vertex. With GL_ROW_TABLE_CODE added the primitive covers rows of the row
// table (gl_row_table.h) and r, g, b hold the index of its first record, its first row and its
// row count: each row is two records, the span (xs, xe, x_left, w) and the 5-bit left colour
// (red | green << 5 | blue << 10) with the float differences of the three channels.
constexpr float GPU_GEO_DITHER_CODE = 2.0f * 131072.0f;
constexpr float GL_ROW_TABLE_CODE = 4.0f * 131072.0f;
struct GeoVertex {
    float x, y;
    float r, g, b, a;
};
struct TexVertex {   // TEXV
    float pos[2], uv[2], col[4], tpage[2], clut[2], depth, raw, limits[4], semi, q, twin,
        hd_source[4], hd_mode, filter;
};
static_assert(sizeof(GeoVertex) == 24 && sizeof(TexVertex) == 108);
// Filter code bit of the textured program's row mode (internal scale 1): the primitive covers
// rows of the row table (gl_row_table.h), with the index of its first record, its first row, its
// row count and 1 for a Gouraud modulation in limits. Each row is the span record (xs, xe,
// x_left, w), the u and v left values and differences, and with Gouraud modulation the left
// values and differences of the three channels in two more records (floats as their bits). The
// texel of each pixel follows the software rasterizer's row interpolation and the modulation is
// the console's, in 5-bit integers.
constexpr int GL_ROW_TEXEL_FILTER = 32;

GLuint gl_build_program(GlProgramId id);   // compiled and linked, 0 on failure
// Into gl_state: present and blend (1 when both built), then the six drawing programs (1 when
// built) and the textured nearest one (0 when it is not: the textured program serves alone).
int gl_build_present_programs();
int gl_build_drawing_programs();
void gl_lookup_uniforms();          // every location the drawing and present code sets
void gl_set_initial_uniforms();     // canonical values from gl_state's scale and settings
// A textured batch that samples only the nearest texel is drawn by the textured nearest program:
// begin binds it with the uniform values of the textured program and makes it the textured
// program (gl_state.textured_program and the tex_ uniform locations) for the batch's passes; end
// puts the textured program back. False (nothing changed) when the program was not built.
bool gl_textured_nearest_begin();
void gl_textured_nearest_end();
