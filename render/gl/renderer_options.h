// The OpenGL renderer's named option operations: precision depth, widescreen fast paths, texture
// quality, blending and dithering, bloom and post anti-aliasing, movie presentation, display
// aspect, scanlines, gamma, swap interval, bezel artwork and replacement-texture banks. Start-up,
// the frontend, texture replacement, mods and the debug commands call them on the main thread.
// Each setter first syncs with the render thread under its own name (the getters do not); the
// options that feed drawing uniforms flush the open batches first, so primitives already queued
// keep the setting they were submitted under. Every setter stores its value also when no GL
// context exists; context creation pushes the uniform-backed ones.
#pragma once
#include <cstdint>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_coherence.h"

struct GlOptions {
    int32_t post_aa;                 // 0 off, 1 "fxaa", 2 "fxaa_hq"
    int32_t wide_fast;
    bool precise_depth_wanted;       // derived: the GPU computes precise depths only when true
    bool post_fx_mask_needed;        // derived: batches write the primitive mask (stencil bit 1)
    float bloom_strength;            // 0..2
    float bloom_threshold;
    int32_t texture_lod;
    int32_t fmv_chroma;
    int32_t present_d24;
    int32_t fmv_filter;              // 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic
    int32_t aspect_w, aspect_h;
    int32_t scanlines;
    float scanline_strength;
    float post_gamma;
    uint32_t swap_generation;        // the present thread re-applies the interval when it moves
    uint32_t bezel_texture;
    int32_t bezel_w, bezel_h;
    uint32_t selected_bank;          // GL texture of the selected bank, 0 none
    bool bank_live_palette;          // palettes still come from VRAM
};
extern GlOptions gl_options;
// Power-on values (no GL calls; bank and bezel handles are forgotten, not deleted; PSX_BLOOM
// is read again).
void gl_options_reset();

// Setters (see the file comment).
int post_aa(uint32_t mode);                  // below 3 stored, else 0; returns 1
int set_wide_fast(int flag);                 // stores the flag as 0 or 1 and returns it
void set_pgxp_depth(bool flag);              // also arms a depth-buffer clear
void set_pgxp_color_perspective(bool flag);
void set_pgxp_seam(int mode);                // clamped to 0..2
void set_pgxp_depth_threshold(float threshold);
void set_texture_window_batching(bool flag);
void set_bloom(float strength);              // PSX_BLOOM replaces the argument; clamped to 0..2
struct BloomDebugInfo {
    float strength, threshold;
    uint64_t bloom_runs, timed_runs;           // timing is not collected: timed runs stay 0
    double mean_us;
    uint64_t timed_generated_runs;
    double generated_mean_us;
    uint64_t reused_passes;
    int32_t mask_needed;                       // batches write the primitive mask
};
void bloom_debug(float strength, float threshold, BloomDebugInfo* out);
void texture_lod(int on, int anisotropy);    // anisotropy clamped to 1..16
void accurate_blending(bool flag);
void dithering(int mode);                    // 1 or 2, anything else 0
void fmv_chroma(bool flag);                  // movie chroma smoothing
void present_d24(bool flag);                 // the presented frame comes from a 24-bit display
void set_fmv_filter(uint32_t filter);        // stored when <= 3, else ignored
void set_scanlines(bool on, float strength);
void set_post_gamma(float gamma);
void set_swap_interval(int interval);
void set_ws_ablate(uint32_t mode);           // below 4 stored, else 0
int set_bezel(const uint8_t* rgba, int width, int height);   // 1 done, 0 no context / no texture
// Replacement-texture bank for the next textured primitive (0 deselects); 0 when refused.
int select_texture_bank(int index);
int select_texture_bank_live_clut(int index);
void clear_hd_texture_cache();

// Queries (no sync unless noted).
int get_post_aa();                           // syncs as "post_aa"
int get_wide_fast();
int get_pgxp_depth();
int get_pgxp_color_perspective();
int get_pgxp_seam();
int get_texture_window_batching();
int gl_wants_precise_depth();                // the options (or gl_seam) ask for precise depths
float get_bloom();
int get_texture_lod();
int get_texture_lod_aniso();
int get_accurate_blending();
int get_dithering();
int get_fmv_chroma();
int get_scanlines(float* strength);
float get_post_gamma();
int get_ws_ablate();
int get_swap_interval();                     // syncs; -2 without a context
int post_shader_loaded();                    // syncs as "post_shader"
void gl_sync_reason(const char* reason);     // gl_sync with the caller's reason
// Recomputes post_fx_mask_needed (bloom and the post presets that read the mask).
void gl_update_post_fx_mask();
