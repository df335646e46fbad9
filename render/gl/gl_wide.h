// Native widescreen on the OpenGL backend. The game draws a picture wider than 4:3 while VRAM
// only holds the 4:3 display buffers, so every display buffer the GPU draws into gets a
// native-wide surface (W VRAM pixels wide, 512 high, at the internal scale, with stencil) on
// which each batch drawn into that buffer is drawn a second time, shifted right by the margin m;
// the wide present shows the surface. Batches may instead go to the wide queue (gl_wide_queue.h)
// and be replayed later. Everything runs on the thread holding the GL context.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

// Backdrop stretch settings (the debug command "ws_backdrop_stretch" changes them).
struct GlWideSettings {
    int32_t stretch_on;      // 1
    int32_t stretch_pct;     // 0 = automatic (W / (W - 2m))
    int32_t edge_thresh;     // 24 pixels
    int32_t class_mode;      // 1: the widescreen engine classifies packets, 0: bounds test
};
extern GlWideSettings gl_wide_settings;

struct GlWideState {
    int32_t display_on, shift, inset_left, inset_right;   // display window: s, L, R
    int32_t current_x;               // VRAM x of the display buffer last made current
    int32_t limit_warned_width;      // the GPU-limit line was printed for this width (0 none)
    // The widescreen answers as ring opcode 33 last delivered them (render thread only).
    int32_t copy_wide_present, copy_lv_width, copy_anchor_wide;
    // The site tag of the command the render thread is running.
    int32_t tag_valid, tag_tagged, tag_class;
    uint64_t stretched_draws;        // this frame
    uint64_t stretched_last_frame;   // the frame presented last ("applied")
};
extern GlWideState gl_wide;

// Backend slots 32 to 37.
void gl_set_wide_mode(int width, int margin);
void gl_set_wide_display(int on, int shift, int left_inset, int right_inset);
void gl_add_wide_surface(int x);
void gl_wide_reset();
void gl_wide_fill(int x, int y, int h, uint16_t colour);
void gl_wide_clear_margins(int x, int y, int h, uint16_t colour, int flags);
// Slots 38 and 39: rows of the surface of display buffer x at the internal scale as opaque BGRA
// (stride bytes apart), and the whole surface packed (capacity in pixels, 0: no limit). Pixels
// written; 0 when x has no surface or nothing fits.
int gl_render_wide_display(uint32_t* dst, int stride_bytes, int x, int y, int rows);
int gl_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int x);

// The surface of the display buffer at VRAM x, created when a slot is free; 0 when none.
GLuint gl_wide_surface_for(int x);
void gl_wide_destroy_surfaces();
// Ring opcode 33 and the executor's site tag, stored where the code here reads them on the
// render thread instead of asking the widescreen engine.
void gl_wide_store_present_params(int wide_present, int lv_wide_width, int anchor_wide);
void gl_wide_set_site_tag(int valid, int tagged, int hud_class);

// Native-wide class of a primitive from its x positions: 0 unstretched, 1 stretched to the wide
// width, 2 only its parts beyond the 4:3 band pushed outward. skip_present: the GPU's wide-present
// flag is not looked at.
int gl_native_wide_class(int n, const float* x, int skip_present);
struct GlWideStretch {
    float k;        // 1: none; > 0 scale about the centre; < 0 push outside the band by |k|
    float centre;
};
// Stretch parameters for a class (counts a stretched draw when k is not 1).
GlWideStretch gl_wide_stretch(int wide_class);

// A batch (or immediate line) just drawn into VRAM, its vertices still in the bound buffer.
struct GlWideBatch {
    int textured;              // 1: TexVertex (27 floats), 0: GeoVertex (6 floats)
    const float* vertices;     // what the bound buffer holds (count vertices first)
    int count;
    int upload_floats;         // floats of vertices in the buffer
    GLenum primitive;          // GL_TRIANGLES or GL_LINES
    int blend, set_mask, depth_mode, wide_class;
    int t;                     // the batch's 3D flag for the bloom passes, -1 unknown
    GLuint textures[3];        // textured: units 0, 1, 2 (0 on unit 2: the default texture)
    void (*draw)(void*);       // untextured: the batch's own draw (null: one glDrawArrays)
    void* ctx;
    int draw_top, draw_bottom; // the draw-area rows at the time (inclusive)
};
// Draws the batch on the current surface now, queues it, or does nothing (see the .cpp).
void gl_native_wide_step(const GlWideBatch& b);
// At the start of every batch flush and immediate line: rebuilds the current surface's stale
// stencil when the check-mask test is about to read it.
void gl_wide_stencil_flush_due();
// A present finished: the frame's stretched draws become the "applied" count.
void gl_wide_frame_presented();

// The producer side: whether a native-wide surface is current (read by primitive preparation).
int gl_wide_surface_current();
// Only the plain 4:3 band needs drawing (fast widescreen on, no local viewport, no wide anchor,
// no wide display region); the answers are the render thread's copies there.
bool gl_wide_fast_band_only();
bool gl_wide_stencil_full();   // PSX_GL_WIDE_STENCIL_FULL, read once ('1' first: on)
// Power-on values (no GL calls).
void gl_wide_power_on();
