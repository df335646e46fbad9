// The OpenGL renderer's main present paths: the displayed area straight from the
// internal-resolution VRAM surface (path 0) or from a native widescreen surface (path 1), with
// no CPU copy. An unchanged frame (no dirty tile in the displayed area, same rectangle, nothing
// forcing a redraw) is skipped without a draw or a swap, so the window keeps the last picture.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

// 1 when presented, skipped as unchanged or queued; 0 when the renderer is not up.
int present_oversize(int x, int y, int width, int height, int smooth, int aspect_source);
// true when the wide surface of display_x was presented, queued or skipped; false without one.
int present_oversize_wide(int display_x, int y, int height, int smooth);
// The per-frame renderer bookkeeping of presented and skipped frames.
void present_bookkeeping();

// PSX_VR_DESKTOP_MIRROR, read once: 0 off, 1 left eye (default), 2 both eyes, 3 right eye.
int vr_desktop_mirror_mode();
int vr_desktop_mirror_parse(const char* value);   // the same rule for a given value
// A mirror mode other than 0 while the XR runtime (or the test stand-in below) runs.
bool vr_mirror_active();
extern int (*present_xr_running)();               // tests: a running XR session (null: none)

// Where post-processing finds its mask input: the depth-stencil of the presented surface, the
// texture's size in texels and the source rectangle in texels; a second record for the centre
// band of a wide present with the band's edges as fractions of the output width.
struct PostFxMaskSource {
    GLuint renderbuffer;
    int tex_w, tex_h;
    int x0, y0, x1, y1;
    float band_left, band_right;
    bool valid;
};
extern PostFxMaskSource post_fx_mask_source, post_fx_centre_mask;
void post_fx_mask_source_set(GLuint fbo, GLuint texture, int units_w, int units_h, int src_x, int src_y, int src_w,
                             int src_h);
void post_fx_centre_mask_set(GLuint fbo, GLuint texture, int units_w, int units_h, int src_x, int src_y, int src_w,
                             int src_h, int margin, int wide_w);

// Host refresh within 2% of the guest rate (set by the frontend; null answers false).
extern int (*present_refresh_matches_guest)();
void present_oversize_reset();                    // forgets the cached mirror mode (tests)
