// What OpenGL context creation, shutdown and the resource helpers ask of renderer parts that are
// not built yet: presentation (dynamic resolution, high-resolution windows, present slots,
// captures, post-processing), the native-widescreen queue, render passes, replacement-texture
// banks and CPU/GL VRAM coherence.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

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
bool render_pass_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);   // the active pass
void gl_flush_wide_queue();               // draw the queued native-widescreen work
void gl_flush_cpu_vram_writes();          // push the pending CPU rectangles to GL
void gl_ensure_cpu_vram();                // bring the CPU image up to date from GL
void present_release_gl_objects();        // presentation's own GL objects and capture records
void release_texture_banks();             // replacement-texture banks and the bezel texture
