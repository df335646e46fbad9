// Reprojection warp passes of frame generation: the targets a generated frame is drawn into, the
// three reprojection programs, the per-pixel class-and-depth buffer (ID buffer) rasterised from a
// frame's recorded primitives, the grid warp that moves a captured real frame's pixels with the
// solved camera motion, and the fill pass for every pixel the warp leaves. Only the thread that
// holds the GL context enters.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/framegen/framegen_lists.h"
#include "render/framegen/framegen_plan.h"
#include "render/framegen/framegen_solve.h"

// Pixel classes of the ID buffer (second channel).
enum FramegenPixelClass : int {
    class_copy = 0,         // the real frame's pixel unchanged
    class_warp = 1,         // follows its view's camera motion
    class_keep = 2,         // keeps what the warp leaves there
    class_other_frame = 3,  // a moving flat primitive: from the other real frame's capture
};

struct FramegenIdVertex {
    float x, y, inv_z, cls, view;
};
static_assert(sizeof(FramegenIdVertex) == 20, "an ID vertex is five floats");

// One captured real frame: the record whose displayed area it holds (-1 none), its target, the
// scale and the captured size in internal pixels.
struct FramegenRealCapture {
    int32_t record;
    GLuint fbo, texture;
    int32_t scale, width, height;
};

struct FramegenWarpPass {
    GLuint id_program, warp_program, fill_program;
    GLuint grid_program;  // the warp grid's points, ahead of the warp program
    // Uniform locations: ID; grid points (w_z, w_zsize, w_zs, w_ox, w_view, w_m); warp (vertex
    // and fragment); fill.
    GLint id_size;
    GLint w_src, w_z, w_zsize, w_zs, w_grid, w_size, w_ox, w_view, w_m, w_srcorg, w_s, w_dbg;
    GLint w_pts;
    GLint f_src, f_z, f_prev, f_has_prev, f_zsize, f_org, f_srcorg, f_s, f_dbg;
    GLuint id_vao, id_vbo, empty_vao;
    // The warp grid for grid_w x grid_h cells: its points' target and its triangles' indices.
    GLuint grid_fbo, grid_texture, grid_ibo;
    int32_t grid_w, grid_h;
    FramegenIdVertex* id_vertices;
    uint32_t id_count;        // vertices
    uint64_t id_capacity;     // floats
    uint8_t* moving_flat;
    uint32_t moving_flat_capacity, moving_flat_count;
    GLuint id_fbo, id_texture;
    int32_t id_w, id_h;
    uint64_t id_key;
    int32_t id_key_valid;
    GLuint color_fbo, color_texture, color_rb;
    int32_t color_scale;
    GLuint wide_fbo, wide_texture, wide_rb;
    int32_t wide_scale, wide_width;
    int32_t debug_mode, no_prev;
    FramegenRealCapture capture[2];
    // The solve the warp moves by (the producer's; null: nothing moves).
    FramegenSolveState* solve;
    const FramegenVertexPlacement* placements;
    uint32_t guest_flips;  // the guest flip count of the frame being generated (ID-pass key)
    // Published for the statistics.
    FramegenWord<uint32_t> last_vertices;
    FramegenWord<double> id_ms, warp_ms;
    FramegenWord<uint64_t> warps, fallbacks;
};
extern FramegenWarpPass framegen_warp_pass;

// Forgets every object without deleting (tests after a context is gone; power-on).
void framegen_warp_pass_reset();

bool framegen_ensure_targets(bool wide);
void framegen_clear_target(GLuint fbo);
void gl_blit_rect(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h);
bool framegen_build_programs();
int framegen_warp(const FramegenFrameRecord* record, const FramegenFrameRecord* other, double phase, GLuint target,
                  int x0, int y0, int width, int height, float x_offset, int scale);
bool framegen_tri_has_own_motion(const FramegenPrimList* list, int prim,
                                 const FramegenSolveState* state = nullptr,
                                 const FramegenVertexPlacement* placements = nullptr);
int framegen_id_push_rect(float x0, float y0, float x1, float y1);
// Index of a frame record among the producer's records (the captures name records by it).
void framegen_warp_set_records(const FramegenFrameRecord* base, int count);

// Deletes the colour and wide targets.
void framegen_delete_targets();
// Deletes the captures, the ID target, the vertex buffer and arrays and the programs, and frees
// the ID vertex list and the moving-flat mask.
void framegen_release_gl();

// Reads PSX_RP_DEBUG and PSX_RP_NOPREV for the next reprojection set-up (emulation thread).
void framegen_reproject_read_env();
