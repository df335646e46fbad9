// What the OpenGL renderer asks texture replacement for each textured primitive: the replacement
// image that stands in for the sampled texels, and the statistics of its GL texture cache.
#pragma once
#include <cstdint>

#include "runtime/gpu/texpack_ops.h"

struct TexpackLookup {
    const uint8_t* pixels;        // RGBA8, null when no replacement
    int32_t width, height;
    int32_t stride;               // bytes per row
    uint64_t key, generation;     // the GL cache key and the pack generation it belongs to
    int32_t source_x, source_y;   // VRAM origin of the replaced texels
    int32_t native_w, native_h;   // their size at 1x
    int32_t mode;                 // replacement mode handed to the textured vertices
    void* owner;                  // what the lookup allocated, freed by texpack_release_lookup
};

// Non-zero when a replacement exists for the page, palette, texel rectangle and window word.
int texpack_find_replacement(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const TexelRect& rect,
                             uint32_t window, int semi_transparent, TexpackLookup* out);
void texpack_release_lookup(TexpackLookup* lookup);   // after every submission, found or not
void texpack_count_gl_texture();                       // a replacement used from or put into the GL cache
void texpack_count_gl_cache_event(int eviction);       // 0 insertion, 1 eviction
