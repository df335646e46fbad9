// What OpenGL context creation, shutdown and the resource helpers ask of presentation (dynamic
// resolution, high-resolution windows, present slots, post-processing), and what drawing and
// coherence ask of the render thread. The headers included below hold what native widescreen,
// render passes and diagnostics answer. Where each is built: dynamic resolution in
// gl_dynres.cpp, the windows in present_windows.cpp, the wide stencil rebuild in
// gl_stencil_rebuild.cpp, release_texture_banks and drop_selected_texture_bank in
// renderer_options.cpp and gl_track_display24 in gl_display_capture.cpp.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_diag.h"           // coherence_event, batch_diag_textured_draw
#include "render/gl/gl_wide.h"           // the native-wide class, step and stencil flush
#include "render/gl/gl_wide_queue.h"     // gl_flush_wide_queue
#include "render/passes/render_pass_state.h" // render_pass_active, render_pass_rect, render_pass_refused
#include "render/threaded/gl_threaded.h"   // gl_sync, gl_on_render_thread, gl_ring_queuing

// One present slot of the present thread: its framebuffer at the window's size.
struct GlPresentSlot {
    GLuint fbo, texture, renderbuffer;
    int32_t width, height;
    uint32_t rebuilds;
    GLenum format;   // GL_RGBA8 or GL_RGB8, chosen when the render thread starts
};

bool present_dynres_requested();          // dynamic resolution was switched on (gl_dynres.cpp)
bool present_dynres_build_steps();        // its step resources were made (gl_dynres.cpp)
void present_reset_hires_windows();       // forget the high-resolution window list (present_windows.cpp)
GlPresentSlot* present_producer_slot();   // the present thread's current slot, null when none
void present_release_gl_objects();        // presentation's own GL objects and capture records
void release_texture_banks();             // replacement-texture banks and the bezel texture

// Drawing and coherence ask these of the render thread, native widescreen, render passes,
// diagnostics, the 24-bit display switch, presentation and texture replacement.
void gl_track_display24();
void gl_wide_stencil_rebuild();           // stencil bit 0 from alpha when it is stale (gl_stencil_rebuild.cpp)
bool present_window_surfaces();           // high-resolution window surfaces exist
// The high-resolution window surfaces (present_windows.cpp): VRAM columns x0..x1 (end-exclusive) and their GL objects.
struct HiresWindow {
    int32_t x0, x1;
    GLuint texture, fbo, renderbuffer;
};
int hires_window_tiles(HiresWindow* out);   // fills up to four, returns how many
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
void drop_selected_texture_bank();

