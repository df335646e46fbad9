// What OpenGL context creation, shutdown and the resource helpers ask of renderer parts that are
// not built yet: presentation (dynamic resolution, high-resolution windows, present slots,
// post-processing), and what drawing and coherence ask of the render thread. The headers
// included below hold what native widescreen, render passes and diagnostics answer now. A few
// declared here are built elsewhere:
// release_texture_banks and drop_selected_texture_bank (renderer_options.cpp) and
// gl_track_display24 (gl_display_capture.cpp).
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/gl_cpu_writes.h"
#include "render/gl_diag.h"           // coherence_event, batch_diag_textured_draw
#include "render/gl_wide.h"           // the native-wide class, step and stencil flush
#include "render/gl_wide_queue.h"     // gl_flush_wide_queue
#include "render/render_pass_state.h" // render_pass_active, render_pass_rect, render_pass_refused
#include "render/gl_threaded.h"   // gl_sync, gl_on_render_thread, gl_ring_queuing

// One present slot of the present thread: its framebuffer at the window's size.
struct GlPresentSlot {
    GLuint fbo, texture, renderbuffer;
    int32_t width, height;
    uint32_t rebuilds;
    GLenum format;   // GL_RGBA8 or GL_RGB8, chosen when the render thread starts
};

bool present_dynres_requested();          // the presentation layer asked for dynamic resolution
bool present_dynres_build_steps();        // its step resources were made
void present_reset_hires_windows();       // forget the high-resolution window list
GlPresentSlot* present_producer_slot();   // the present thread's current slot, null when none
void present_release_gl_objects();        // presentation's own GL objects and capture records
void release_texture_banks();             // replacement-texture banks and the bezel texture

// Drawing and coherence ask these of the render thread, native widescreen, render passes,
// diagnostics, the 24-bit display switch, presentation and texture replacement.
void gl_track_display24();
void gl_wide_stencil_rebuild();           // stencil bit 0 from alpha when it is stale
bool present_window_surfaces();           // high-resolution window surfaces exist
// The high-resolution window surfaces: VRAM columns x0..x1 (end-exclusive) and their GL objects.
struct HiresWindow {
    int32_t x0, x1;
    GLuint texture, fbo, renderbuffer;
};
int hires_window_tiles(HiresWindow* out);   // fills up to four, returns how many
// Test hook: the window surfaces the two calls above report (none unless a test sets them).
struct GlHiresWindowSeam {
    int32_t count;
    HiresWindow windows[4];
};
extern GlHiresWindowSeam gl_hires_window_seam;
uint64_t hires_window_grow_count();       // times the window surfaces grew
void present_wide_tiles(GLuint fbo, int vram_x);   // the wide display tiles onto the windows
// The same work on the high-resolution window surfaces: a fill's cleared part, a copy's
// destination columns, and the stamps of uploaded CPU rectangles (inclusive VRAM rectangles).
void gl_clear_window_surfaces(int x, int y, int w, int h, float r, float g, float b);
void gl_copy_window_surfaces(int sx, int sy, int dx, int dy, int w, int h);
void gl_stamp_window_surfaces(const VramRect* rects, int count);
void present_reset_cached();              // last source, stereo cache, present history
void present_probe_state(int32_t state);
void texpack_reread_tracked();
void present_drop_last_frame();           // the presentation's held last frame
// Post-processing presets: slot 0 the user's, 1 "fxaa", 2 "fxaa_hq" (-1: the user's is loaded
// and did not fail); true when that preset is loaded and reads the primitive mask.
bool post_preset_reads_mask(int slot);
void drop_selected_texture_bank();

