// What a dynamic-resolution step draws with: the decimate, upscale and resample programs, the 1x
// scratch, full-VRAM targets at a scale, and the nearest resample of a rectangle between two
// integer scales. Thread holding the GL context only.
#pragma once
#include <epoxy/gl.h>

struct DynresSteps {
    GLuint decimate, upscale, resample;
    GLint dec_hr, dec_s, up_src, up_s, rs_src, rs_old, rs_new, rs_off, rs_src_off;
    GLuint scratch_texture, scratch_fbo;   // 1024 x 512 RGBA8
};
extern DynresSteps dynres_steps;

// Builds what is missing of the three programs and the 1x scratch; false when one failed.
bool gl_build_decimate_programs();
void dynres_steps_release_gl();   // deletes them (context current)
void dynres_steps_forget();       // a new context: the old objects went with the old one
// A full-VRAM target of 1024 x scale by 512 x scale (colour, depth-stencil) cleared to stencil 0
// and depth 1; false with all three outputs 0 on failure.
bool gl_create_vram_target(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer);
// The step programs' common set-up: the framebuffer with viewport and scissor (x, y, w, h),
// blending, stencil and depth tests off, all channels written, unit 0 active; and the end.
void dynres_draw_setup(GLuint framebuffer, int x, int y, int w, int h);
void dynres_draw_done();
// One resample draw over the viewport: target pixel off + d reads src + (d / new) x old +
// ((d mod new) x old) / new.
void dynres_resample_draw(GLuint src_texture, int old_scale, int new_scale, int off_x, int off_y, int src_x,
                          int src_y);
// Redraws native rectangle (x, y, w, h) from a texture held at old_scale (its origin src_x,
// src_y in texels) into the target at new_scale.
void gl_rescale_region(GLuint src_texture, int src_x, int src_y, int old_scale, GLuint target_framebuffer, int x,
                       int y, int w, int h, int new_scale);
