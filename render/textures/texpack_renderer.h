// The renderer operations texture replacement calls when its session changes.
#pragma once
#include <cstdint>

// What the session asks of the renderer. Tests put a recording fake in its place.
struct TexpackRendererServices {
    void (*clear_cache)();         // drop every cached GL replacement texture (syncs on its own)
    void (*set_mode)(int on);      // HD texture mode on or off (syncs on its own)
    void (*sync)(const char* reason);   // park the render thread
    // 1 with the size when the GL replacement cache holds (key, generation).
    int (*gl_lookup)(uint64_t key, uint64_t generation, int* width, int* height);
};
extern TexpackRendererServices g_texpack_renderer;
void texpack_renderer_use_default();
