// The GL half of a render pass: the backend's availability codes, the begin that checks the pass
// rectangle, backs up the VRAM the pass will overwrite and opens the pass for the renderer's
// guard, and the end that keeps the pass image where its kind wants it and puts VRAM and the
// presentation state back. With PSX_RENDER_PASS_VERIFY on it also proves VRAM came back.
#pragma once
#include <cstdint>

#include "render/passes/render_pass_diag.h"


// Backend codes: 0 ready, 1 not ready, 2 refused in the current mode, 6 nothing captured yet.
int32_t pass_unavailable();
int32_t pass_ready();
int32_t stereo_unavailable();
int32_t local_view_unavailable();
bool pass_force_refuse_set(bool on);

int32_t render_pass_gl_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t capture, int32_t frames,
                             int32_t reuse, int32_t kind);
int32_t pass_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t capture, int32_t frames, int32_t reuse);
int32_t local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h);
void pass_end(uint32_t position, int32_t ok);
int32_t local_view_end(int32_t keep);
void render_pass_gl_finish(int32_t keep);
void render_pass_gl_flush();
// Whether the pass begun last had to make GL textures; the planner does not time such a pass.
int32_t render_pass_gl_textures_created_since_begin();
void pass_begin_diag(PassGlDiag* out);
uint64_t pass_leaks();
int32_t pass_verify_vram();
uint64_t pass_local_views_kept();
// GL textures the render passes created (backup targets and generation images), for the cost
// estimator.
void pass_note_texture_creation();
uint64_t pass_texture_creations();

// What the controller calls of the GL side; tests install fakes and put the real ones back.
struct RenderPassGlOps {
    int32_t (*unavailable)(int32_t kind);
    int32_t (*begin)(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t capture, int32_t frames,
                     int32_t reuse);
    // Frame passes: arg is the position; local views: arg is keep. Returns the end's result.
    int32_t (*end)(int32_t kind, uint32_t arg, int32_t ok);
    int32_t (*verify_vram)();
    uint64_t (*leaks)();
    void (*diag)(PassGlDiag* out);
    // After each frame pass: the presents that fell due while it ran (null: none).
    void (*service_presents)();
};
extern RenderPassGlOps render_pass_gl_ops;
void render_pass_gl_ops_default();
void render_pass_gl_power_on();   // tests: closed, counters and backup forgotten
void render_pass_gl_release();    // the main backup's GL objects (context current)
