// The renderer services the session uses by default: the OpenGL renderer's own operations.
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_hd_cache.h"
#include "render/gl/renderer_options.h"
#include "render/textures/texpack_renderer.h"

TexpackRendererServices g_texpack_renderer{clear_hd_texture_cache, set_hd_texture_mode, gl_sync_reason,
                                           gl_hd_texture_lookup};

void texpack_renderer_use_default() {
    g_texpack_renderer =
        TexpackRendererServices{clear_hd_texture_cache, set_hd_texture_mode, gl_sync_reason, gl_hd_texture_lookup};
}
