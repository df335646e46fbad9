// The end of every present: the present log (a stdout line when the path or the image rectangle
// changes, and a ring of entries), the overlays, screenshots (single shots or bursts of frames
// from consecutive presents) and the swap, or the hand-over of the finished present slot to the
// present thread while it runs (present_slots.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/present/present_geometry.h"

#pragma pack(push, 1)
struct PresentLogEntry {
    uint32_t frame, time_ms;
    uint8_t path;
    uint8_t probe_r, probe_g, probe_b;
    uint16_t gl_error;
    uint16_t src_x, src_y, src_w, src_h;
    uint16_t img_x, img_y, img_w, img_h;
    uint8_t src_r, src_g, src_b, src_valid;
};
#pragma pack(pop)

void present_log_record(int path, int src_x, int src_y, int src_w, int src_h, int img_x, int img_y, int img_w,
                        int img_h);
int pres_get(uint64_t n, PresentLogEntry* out);   // 1 when entry n is still in the ring
uint64_t pres_total();

// The frontend's shot queue (app/frontend/present_shot.h registers it): take a pending path, hand back
// the result, and whether a path from outside may be written. Null: no shots.
struct PresentShotQueue {
    int (*take)(char* buf, int len);
    void (*complete)(int ok);
    bool (*allowed)(const char* path);
};
extern PresentShotQueue present_shot_queue;

// PSX_PRESENT_SHOT_BURST, read once: frames per burst (below 1 means single shots, at most 240).
int present_shot_burst_size();
// The image rectangle of the last present with path code 0..3; false before the first.
bool present_last_image_rect(PresentRect* out);
// The XR native-surface copy (when armed), overlays, shots, then the swap (or the deferred frame,
// below).
void present_capture();
void present_swap();
// Frame generation on the render thread: while on, present_capture keeps the finished frame in the
// deferred-frame image at the window size instead of swapping; the producer shows it later.
void present_defer(bool on);
// The deferred frame of the last deferring present (framebuffer, size); false when none is pending.
// Taking it clears the pending flag.
bool present_take_deferred(uint32_t* framebuffer, int* w, int* h);
// Set while the render thread presents a generated frame (shots and bursts tell them apart).
void present_mark_generated(bool on);
uint64_t present_swap_count();
// The time presentation has spent swapping (or handing finished slots to the present thread), in
// ns on frame generation's clock (framegen_clock_ns), always kept: the render thread's frame
// timing leaves it out of what a guest frame costs. And the smoothed time of one swap (seconds).
uint64_t present_time_total_ns();
double present_swap_average_s();

// The present thread's wish from the frontend's first host frame: slots clamped to 2..4.
void present_thread_configure(bool wanted, int slots);
bool present_thread_wanted();
int present_thread_slots();
bool present_thread_active();
// "\"present_thread\":{...}" into buf; the number of characters it needed.
int present_thread_stats_json(char* buf, size_t size);

// The frame shown last as RGB rows top first (glReadPixels of the back buffer, flipped); false
// without a window or renderer.
bool present_read_window(uint8_t* rgb, int w, int h);
// Swap timing into the present statistics, on while dynamic resolution accounts (off until
// dynamic resolution switches it).
void present_timing_accounting(bool on);
// Temporal interpolation's share while accounting: its cadence waits, and each blend present's
// draw time without the swap of that present (cleared before it, measured by present_swap).
void present_timing_swap_clear();
void present_timing_add_wait(uint64_t ticks);
void present_timing_add_blend(uint64_t ticks);
void present_timing_add_pass(uint64_t ticks);   // a frame pass's cost, while accounting
// Diagnostics: with keep on, every present reads the finished frame (overlays included) back
// before its swap; the last one as RGB rows top first, null before the first.
void present_keep_frames(bool on);
const uint8_t* present_kept_frame(int* w, int* h);
// Shot switches read again on next use, burst dropped, log and counters cleared (tests).
void present_log_reset();
void present_log_release_gl();

// Temporal interpolation (present_interp.cpp): its cadence and capture ring emptied, and whether
// it takes the frames of the GPU-surface presents.
void present_interpolation_reset();
bool present_interpolation_ready();
