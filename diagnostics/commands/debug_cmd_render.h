// Debug commands over guest memory words, VRAM and the OpenGL renderer: the coherence and present
// logs, the frontend's present ring, the GPU timeline, the renderer's settings and statistics,
// and the CPU/GL VRAM read-backs. Each renderer operation syncs with the render thread itself.
#pragma once
#include <cstdint>

void cmd_mem_words(int32_t id, const char* request);
void cmd_vram_peek(int32_t id, const char* request);
void cmd_gl_coh_ring(int32_t id, const char* request);
void cmd_gl_present_ring(int32_t id, const char* request);
void cmd_present_ring(int32_t id, const char* request);
void cmd_gpu_timeline(int32_t id, const char* request);
void cmd_frame_perf(int32_t id, const char* request);
void cmd_batch_sites(int32_t id, const char* request);
void cmd_post_aa(int32_t id, const char* request);
// The OpenGL work of the last frame and since the reset; "reset":1 zeroes the counters first.
void cmd_gl_work(int32_t id, const char* request);
void cmd_fmv_chroma(int32_t id, const char* request);
void cmd_texture_lod(int32_t id, const char* request);
void cmd_accurate_blending(int32_t id, const char* request);
void cmd_texture_filter(int32_t id, const char* request);
void cmd_bloom(int32_t id, const char* request);
void cmd_dithering(int32_t id, const char* request);
void cmd_gl_ws_ablate(int32_t id, const char* request);
void cmd_gl_wide_fast(int32_t id, const char* request);
void cmd_gl_texwin_batch(int32_t id, const char* request);
void cmd_gl_interp(int32_t id, const char* request);
void cmd_gl_fbo_peek(int32_t id, const char* request);
void cmd_gl_vram_diff(int32_t id, const char* request);
void cmd_synth_recurse(int32_t id, const char* request);
