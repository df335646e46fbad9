// The plain present paths and the draw every present shares: an ARGB image from the frontend,
// a black frame, the held last frame again, a texture rectangle through the output program, and
// the bezel. The state below is the presenter's one record, shared with the VRAM-surface
// presents (present_oversize.h), the overlays (present_record.h) and the present tail
// (present_log.h). Everything runs on the thread that owns the GL context.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/present/present_geometry.h"

// Present path codes, shared by the present log, the present line and the GPU timeline.
enum PresentPath : int {
    PRESENT_PATH_INVALID = -1,
    PRESENT_PATH_OVERSIZE = 0,
    PRESENT_PATH_WIDE = 1,
    PRESENT_PATH_IMAGE = 2,
    PRESENT_PATH_BLANK = 3,
    PRESENT_PATH_BLEND = 4,
    PRESENT_PATH_STEREO = 5,
    PRESENT_PATH_GENERATED = 6,   // an in-between frame of frame generation
    PRESENT_PATH_HELD = 7,        // a real frame kept back by frame generation, shown now
};

struct PresenterState {
    uint64_t presents, skipped, stereo_presents, chroma_draws;
    int last_path;                     // PresentPath, -1 after invalidation
    int last_x, last_y, last_w, last_h;   // the last oversize or wide present
    int force_full;                    // presents that may not be skipped
    // Held frame: 0 none, 1 window copy (bottom-up), 2 source copy (top-down).
    int held_state, held_w, held_h, held_aspect_source, held_smooth;
    // The VRAM-surface present names its source here before its tail; the tail keeps that
    // rectangle for the held frame in place of the window when the redraw gives the same picture
    // from fewer pixels (cleared by every tail).
    struct HoldSource {
        GLuint fbo;
        int x, y, w, h, aspect_source, smooth;
    } hold_source;
    GLuint image_texture;              // the ARGB image of present()
    int image_w, image_h;
    GLuint overlay_texture;
    int overlay_w, overlay_h;
    // Where the display offset of the last present_oversize lies (for render passes).
    int offset_x, offset_y, offset_w, offset_h;
};
extern PresenterState presenter;
void presenter_reset();               // power-on values; GL objects are forgotten, not deleted

bool presenter_up();                  // the renderer is ready with a window
void presenter_window_size(int* w, int* h);   // drawable pixels, 0 x 0 without a window

void present(const uint32_t* pixels, int width, int height, int smooth, int aspect_source, int visible_width);
void present_blank();
int present_hold_last();              // 1 when the held frame was presented

void draw_texture_region(GLuint texture, int units_w, int units_h, int src_x, int src_y, int src_w, int src_h,
                         int smooth, int vx, int vy, int vw, int vh, int top_down, int apply_gamma, int scale);
void draw_bezel(int win_w, int win_h, int img_x, int img_y, int img_w, int img_h);
bool bezel_loaded();

// The end of every plain and VRAM-surface present: log record, window copy for the held frame,
// overlays, shots and swap, then the present is counted. hold_copy is false for a hold present.
void present_tail(int path, int sx, int sy, int sw, int sh, const PresentRect& image, bool log_and_hold);
// 0xAARRGGBB pixels into an RGBA8 texture (made on first use, nearest, clamped), re-specified
// only when the size changes; the texture is left bound on unit 0.
void presenter_upload(GLuint* texture, int* tex_w, int* tex_h, const uint32_t* pixels, int width, int height);
// The back buffer into the held-frame texture (state 1); nothing without a window.
void hold_copy_window();
// The held frame of a present whose picture is the source rectangle drawn 1:1 from the VRAM
// surface: the rectangle (state 2) when that repeats the picture from fewer pixels than the
// window, else the window.
void hold_copy_for_present();
uint64_t fmv_chroma_stats();
