// The wide queue: batches kept for a later replay onto the native-wide surfaces and, in
// high-resolution window mode, the window surfaces. Items keep a copy of their vertices in a
// float pool; both arrays only grow. Replayed in queue order, window surfaces first.
#pragma once
#include <cstdint>

#include "render/gl/gl_wide.h"

struct GlWideItem {
    uint8_t kind;            // 1 textured, 2 untextured
    int8_t blend;            // -1, 0..4
    uint8_t set_mask;
    uint8_t check_mask;      // at queue time
    uint32_t textures[3];    // textured: units 0, 1, 2 (0 on unit 2: the default)
    int32_t area[4];         // draw area x0, y0, x1, y1 at queue time
    uint64_t vertex_offset;  // in floats
    uint32_t vertex_count;
    uint32_t surface;        // framebuffer; 0: only for the window surfaces
    int32_t translation;     // m + s - surface x
    float xscale, xcenter;
    int32_t scissor[4];      // on the surface, 1x pixels: x, y, w, h
    uint8_t depth_mode;
};

// Appends a batch; with wide_params it is also for the current native-wide surface. False when
// the queue cannot grow (the caller flushes it and draws the batch itself).
bool gl_wide_queue_append(const GlWideBatch& b, bool wide_params, const GlWideStretch& st, int translation);
// Replays and empties the queue (nothing when it is empty).
void gl_flush_wide_queue();
int gl_wide_queue_size();
const GlWideItem* gl_wide_queue_items();
void gl_wide_queue_reset();   // empty, memory released
// Test hook: the next n appends fail as if memory ran out.
extern int gl_wide_queue_fail_appends;
