// The renderer's option operations that start-up hands the video settings to before any window
// exists. Each stores its value for the OpenGL renderer to use when its context is created.
#pragma once

void set_cpu_auth_dual(bool flag);           // CPU raster authoritative, OpenGL presents
int gl_cpu_auth_dual();                      // kept with the OpenGL coherence state
int set_wide_fast(int flag);                 // stores the flag as 0 or 1 and returns it
void set_pgxp_depth(bool flag);              // precise depth buffer
void set_pgxp_color_perspective(bool flag);
void set_pgxp_seam(int mode);                // 0..2
void set_pgxp_depth_threshold(float threshold);
void set_texture_window_batching(bool flag);
void fmv_chroma(bool flag);                  // movie chroma smoothing
void texture_lod(int on, int anisotropy);
void accurate_blending(bool flag);
void dithering(int mode);                    // 0 off, 1 on, 2 fine
void set_scanlines(bool on, float strength);
