// PGXP depth for the OpenGL backend's triangles: which triangles get the depth test, the depth
// epochs (the depth buffer is cleared when the scene jumps in depth, the draw area moves, a fill
// runs or a frame is presented), the depth set-up around a batch draw, and the triangle log.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

enum GlDepthReason { DEPTH_SET_PGXP = 0, DEPTH_AREA = 1, DEPTH_FILL = 2, DEPTH_JUMP = 3, DEPTH_PRESENT = 4 };

struct GlDepthEpoch {
    bool valid;           // the depth buffer was cleared in this epoch
    bool used;            // PGXP depth was used once (never cleared again)
    int32_t reason;       // of the next clear
    float last_average;
    uint64_t clears, clears_by[5], tested;
};
extern GlDepthEpoch gl_depth;

void gl_depth_reset();
// 1 for an opaque triangle with precise positions and three valid depths of at least the near
// threshold while PGXP depth is on, else 0.
int gl_triangle_depth_mode(int blend);
// Runs before a depth-mode-1 triangle is added: may clear the depth buffer (a depth-clear batch).
void gl_depth_epoch_check(const float sz[3]);
void gl_depth_epoch_end(int reason);       // only once PGXP depth has been used
// Around the main draw of a flush; finish draws again (draw) to lay the depth down.
void gl_depth_setup(int mode, GLint zbias_location);
void gl_depth_finish(int mode, GLint zbias_location, void (*draw)(void*), void* ctx);
float gl_depth_near();
float gl_depth_tolerance();
// Triangle log lines: letter 'G' or 'T' with the three positions and depths; 'C' for a clear.
void gl_tri_log(char letter, int depth_mode, int blend, int valid, const float* x, const float* y,
                const float* z);
void gl_tri_log_clear();
