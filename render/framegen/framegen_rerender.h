// Generated-frame re-render and present: replays a recorded real frame's draw journal through the
// OpenGL drawing operations with the vertices moved to the generated frame's phase, shows the
// result with the output geometry, and puts the renderer's draw state back afterwards. Only the
// thread that holds the GL context enters, between the producer's save and restore.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/framegen/framegen_lists.h"

// The 27 words of renderer draw state saved at the start of every frame record and by the
// producer before a generated frame (the layout of framegen_start_state).
struct FramegenDrawState {
    uint32_t words[27];
};

struct FramegenRerender {
    float* x;                // screen positions at the generated phase, three per primitive
    float* y;
    uint32_t capacity;       // primitives the arrays hold
    int32_t warp_done;       // the producer's outcome of the reprojection warp for this frame
    // Counters of the last replay (diagnostics and tests).
    uint32_t triangles, precise_triangles, fills, skipped;
};
extern FramegenRerender framegen_rerender_state;

void framegen_rerender_reset();   // frees the arrays, counters zero

// Replays record's journal into the current targets. Phase 0 is the other real frame, 1 the
// record's own.
void framegen_rerender(const FramegenFrameRecord* other, const FramegenFrameRecord* record, double phase,
                       GLuint wide_target);
// Shows the generated frame in the window's back buffer (the producer swaps).
void framegen_present(const FramegenFrameRecord* record, GLuint wide_fbo, GLuint wide_texture, int smooth,
                      int aspect_source);
// Writes the saved draw state back and clears the per-triangle precise state.
void framegen_restore_draw_state(const FramegenDrawState* saved, GLuint active_wide);
