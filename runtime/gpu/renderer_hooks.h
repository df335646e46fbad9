// What the GPU asks of the OpenGL renderer and of frame generation, which sit above the runtime:
// whether the GL side owns VRAM, whether it draws natively wide or wants precise depths, the
// replacement-texture bank of a mod's packets, the clamped textured polygons it draws from float
// vertices, and what frame generation records of each triangle. The renderer attaches its
// answers once at start-up (render/runtime_hooks.h). With nothing attached the GL side is not
// ready, draws nothing natively wide, wants no precise depth and refuses every bank, no polygon
// is handed over, and frame generation is off and notes nothing.
#pragma once
#include <cstdint>

struct TexcorrRecord;

// One vertex of a clamped textured polygon as the GL side draws it.
struct ProjectedVertex {
    float x, y, w;         // position with the drawing offset, scaled by w; the recorded w
    float u, v;
    float r, g, b;         // modulation colour, 0..1
};

struct GpuRendererHooks {
    int (*gl_backend_ready)();         // context up, no HD-texture or CPU-authoritative dual mode
    int (*gl_native_wide_active)();    // a wide surface is current
    int (*gl_wants_precise_depth)();   // the GL options draw with precise depths
    int (*select_texture_bank)(int bank);   // the bank for the next textured primitive (0 deselects); 0 refused
    // One clamped triangle (three vertices) for the GL side to draw from its float vertices.
    void (*projected_oversize)(const ProjectedVertex* v, int page, int clut_x, int clut_y, int blend, int raw,
                               int perspective);
    int (*framegen_is_enabled)();
    void (*framegen_note_huge_triangle)(int huge);
    // The texture-correction records and screen positions of one triangle's three vertices.
    void (*framegen_capture_view)(const TexcorrRecord* records, const int32_t* x, const int32_t* y);
};

extern GpuRendererHooks gpu_renderer_hooks;

void gpu_renderer_hooks_set(const GpuRendererHooks& hooks);   // replaces the whole table
void gpu_renderer_hooks_clear();                               // nothing attached

// The calls the GPU makes (once per primitive at most); each costs one test while unattached.
inline int gpu_gl_side_ready() {
    return gpu_renderer_hooks.gl_backend_ready ? gpu_renderer_hooks.gl_backend_ready() : 0;
}
inline int gpu_gl_native_wide_active() {
    return gpu_renderer_hooks.gl_native_wide_active ? gpu_renderer_hooks.gl_native_wide_active() : 0;
}
inline int gpu_gl_wants_precise_depth() {
    return gpu_renderer_hooks.gl_wants_precise_depth ? gpu_renderer_hooks.gl_wants_precise_depth() : 0;
}
inline int gpu_select_texture_bank(int bank) {
    return gpu_renderer_hooks.select_texture_bank ? gpu_renderer_hooks.select_texture_bank(bank) : 0;
}
inline void gpu_projected_oversize(const ProjectedVertex* v, int page, int clut_x, int clut_y, int blend, int raw,
                                   int perspective) {
    if (gpu_renderer_hooks.projected_oversize)
        gpu_renderer_hooks.projected_oversize(v, page, clut_x, clut_y, blend, raw, perspective);
}
inline int gpu_framegen_enabled() {
    return gpu_renderer_hooks.framegen_is_enabled ? gpu_renderer_hooks.framegen_is_enabled() : 0;
}
inline void gpu_framegen_note_huge_triangle(int huge) {
    if (gpu_renderer_hooks.framegen_note_huge_triangle) gpu_renderer_hooks.framegen_note_huge_triangle(huge);
}
inline void gpu_framegen_capture_view(const TexcorrRecord* records, const int32_t* x, const int32_t* y) {
    if (gpu_renderer_hooks.framegen_capture_view) gpu_renderer_hooks.framegen_capture_view(records, x, y);
}

// Test answers for primitive preparation (power-on: all off): native-wide drawing is also
// active, precise depth is also wanted (the OpenGL side's options), and the projected primitives go
// to the test's function instead of the GL side (the OpenGL side's projected path).
struct GlSeamAnswers {
    int wants_precise_depth;
    int native_wide;
    void (*projected_oversize)(const ProjectedVertex* v, int page, int clut_x, int clut_y,
                               int blend, int raw, int perspective);
};
extern GlSeamAnswers gl_seam;
void gl_seam_reset();
