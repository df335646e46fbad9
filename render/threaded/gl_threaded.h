// Threaded mode of the OpenGL renderer: the renderer's work runs on the render thread, fed by
// ring records (render_thread.h). The emulation thread encodes every backend call that returns
// nothing and needs no finished VRAM; the rest sync (take the GL context) and run here. While
// the render thread owns the context the OpenGL side, the software rasterizer and texture
// replacement work on a shadow VRAM image; after a sync they work on the GPU's own image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/threaded/render_thread.h"
#include "runtime/gpu/backend.h"

// Ring opcodes; payloads are 32-bit little-endian words.
enum RenderCommandOp : int16_t {
    RC_SET_BLEND = 1,
    RC_SET_MASK_BITS = 2,
    RC_SET_TEXTURE_WINDOW = 3,
    RC_SET_MODULATION_COLOR = 4,
    RC_SET_PRECISE_XY = 5,
    RC_SET_PRECISE_DEPTH = 6,
    RC_FILL = 7,
    RC_COPY = 8,
    RC_DRAW_TRIANGLE_FLAT = 9,
    RC_DRAW_TRIANGLE_GOURAUD = 10,
    RC_DRAW_TRIANGLE_TEXTURED = 11,
    RC_DRAW_TRIANGLE_TEXTURED_GOURAUD = 12,
    RC_DRAW_RECT_FLAT = 13,
    RC_DRAW_RECT_TEXTURED = 14,
    RC_DRAW_RECT_TEXTURED_EX = 15,
    RC_DRAW_LINE_FLAT = 16,
    RC_DRAW_LINE_GOURAUD = 17,
    RC_POKE = 18,
    RC_UPLOAD = 19,
    RC_SET_DRAW_AREA = 20,
    RC_SET_DRAW_OFFSET = 21,
    RC_SET_WIDE_MODE = 22,
    RC_SET_WIDE_DISPLAY = 23,
    RC_ADD_WIDE_SURFACE = 24,
    RC_WIDE_RESET = 25,
    RC_WIDE_FILL = 26,
    RC_WIDE_CLEAR_MARGINS = 27,
    RC_PROJECTED_OVERSIZE = 28,
    RC_FRAMEGEN_HUGE_TRIANGLE = 29,
    RC_INTERPOLATION_SOURCE = 30,
    RC_PRESENT_OVERSIZE = 31,
    RC_PRESENT_OVERSIZE_WIDE = 32,
    RC_PRESENT_PARAMS = 33,
    RC_FBO_PEEK = 34,
    RC_NONE = 35,
    RC_DYNAMIC_SCALE = 36,
    RC_FRAME_COST_MARK = 37,
    RC_FRAMEGEN_VIEW = 38,
    RC_SET_PRECISE_AUX = 39,
    RC_HD_TEXTURE_EVENT = 40,
    RC_SET_DITHER = 41,
};

// What the emulation thread keeps so that queries and encoders never touch render-thread state.
struct GlProducerCopies {
    int32_t scale;
    int32_t wide_width, wide_margin;
    int32_t wide_surface_current;   // a native widescreen surface is current (0/1)
    int32_t wide_x[4];              // VRAM x of the tracked surfaces, -1 free
    int32_t area[4];                // drawing area x1, y1, x2, y2
    int32_t present_params[3];      // last op 33 words, -1 unknown
};

struct GlThreaded {
    bool on;                        // gl_render_thread_on
    uint16_t* vram_main;            // the GPU's image, bound through init
    uint16_t* vram_shadow;          // threaded mode's copy (1 MiB)
    GlProducerCopies copies;
    bool hd_upload_open;            // a CPU-to-VRAM transfer bracket is open
    // Ring records the ring refused and that ran directly after a sync instead.
    uint64_t refused_direct;
    // Test hook: the next n reservations are refused as if the ring were full of oversize.
    int32_t refuse_next;
};
extern GlThreaded gl_threaded;

// The threaded instance of the backend table and the direct one it falls back to.
const RenderBackendOps* gl_threaded_backend_ops();
const RenderBackendOps* gl_direct_backend_ops();

// Threaded-mode flag, the ring's callbacks and the frame boundary.
bool gl_render_thread_on();
bool gl_start_render_thread(int frames);   // true when on (also when it already was)
void gl_end_frame();
void gl_sync(const char* reason);          // take the context for an operation on this thread
bool gl_on_render_thread();
bool gl_ring_queuing();                    // backend calls become ring records
void gl_context_handoff(uint64_t context, int take);
void gl_stop_present_thread();
void gl_threaded_leave();                  // stops the ring and the present thread, back to direct
int gl_render_thread_stats_json(char* buf, size_t size);
// Producer-side copies from the live GL state (entry and every hand-back to the render thread).
void gl_producer_copies_refresh();
void gl_threaded_reset();                  // power-on (tests): off, nothing allocated

// Encoding: reserve, fill and commit one record of words; false when the ring refused it.
bool gl_ring_put(int16_t opcode, int16_t tag, const uint32_t* words, int count);
bool gl_ring_put_bytes(int16_t opcode, int16_t tag, const void* data, size_t bytes);
// The site tag of the drawing record being encoded (bits 0-3 of the header flags).
int16_t gl_ring_site_tag();
// Ring op 34; the record has run (the buffer is filled) when this returns true.
bool gl_ring_put_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
bool gl_hd_upload_bracket_open();
void gl_render_thread_reevaluate();        // HD-texture mode changed what may run threaded

// The executor (render thread): the ring's execute and timer callbacks.
void gl_execute_record(uint64_t context, const RenderCommandHeader* header, const uint8_t* payload);
uint64_t gl_render_timer(uint64_t context, uint64_t now_ns);
void gl_executor_reset();
// Texture replacement's note of one kind (0 write, 1 upload done, 2 upload begins, 3 copy begins,
// 4 copy ends) with its six ints, run on the thread that owns the context.
void gl_hd_texture_event(int kind, int a, int b, int c, int d, int e, int f);
// Render-thread frame timing: the hand-off marks an open frame interrupted.
void gl_frame_timing_interrupt();
// Frame generation's work inside an open frame is not the frame's cost: suspend before, resume after.
void gl_frame_timing_suspend();
void gl_frame_timing_resume();
bool gl_frame_timing_open();
// Presents the executor dropped while it lagged (every other one at two or more frames behind).
uint64_t gl_presents_stale();
// The site tag of the record being executed: valid, tagged sprite, HUD class.
// Render-cost counters of the executor's frame timing.
struct GlRenderCost {
    uint64_t frames, cost_ns, cpu_cost_ns, gpu_ns, gpu_frames, interrupted;
    double avg_cost_s, avg_gpu_s;
};
void gl_render_cost_get(GlRenderCost* out);
