// OpenGL context creation and shutdown: the context on the start-up window, the entry points,
// the programs, the internal scale within the GPU's limits and a memory budget, the VRAM
// textures and the internal-resolution surface, and the reset that makes the first flush upload
// all of VRAM. Both run on the main thread before the render thread exists / after it stopped.
#pragma once
#include <cstdint>

struct SDL_Window;

int gl_create_context(SDL_Window* window);   // 1 when the pipeline is ready, 0 on any failure
void gl_shutdown();                          // safe when creation failed or never ran
void gl_leave_threaded_mode();

// The scale decision, apart from GL: the largest level from the clamped request down to 2 that
// fits the texture limit (n x 1024 <= max_dim) and the budget (n x n x 4 MiB), else 1; limits of
// 0 are not checked. reasons: bit 0 texture limit, bit 1 memory budget, bit 2 ceiling (> 32).
struct GlScaleChoice {
    int32_t scale;
    uint32_t reasons;
};
GlScaleChoice gl_choose_surface_scale(int32_t requested, int32_t max_dim, uint64_t budget_bytes);
// The level a high-resolution window could reach (n x 512 and n x n x 1.25 MiB), 0 below 2.
int32_t gl_choose_window_level(int32_t requested, int32_t max_dim, uint64_t budget_bytes);
// Settles surface_scale, internal_scale, hires_window and the reasons in gl_state from
// requested_scale, gpu_max_dim and vram_budget_bytes and prints the clamp or window line.
// hires_pref: the PSX_GL_HIRES_WINDOW value (null when unset).
void gl_settle_scale(const char* hires_pref);

// PSX_GL_VRAM_BUDGET_MB: the budget in bytes (default 2048 MiB, 0 for none).
uint64_t gl_parse_vram_budget(const char* value);
// PSX_GL_MAX_DIM applied to the GPU's limit (0 = unknown).
int32_t gl_apply_max_dim(int32_t gpu_limit, const char* value);
