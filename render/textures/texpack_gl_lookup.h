// What the OpenGL renderer asks texture replacement for each textured primitive: the replacement
// image that stands in for the sampled texels, and the statistics of its GL texture cache.
#pragma once
#include <cstdint>

#include "runtime/gpu/texpack_ops.h"

struct TexpackLookup {
    const uint8_t* pixels;        // RGBA8, null when no replacement or when the GL cache holds it
    int32_t width, height;
    int32_t stride;               // bytes per row, width * 4
    uint64_t key, generation;     // the GL cache key and the pack generation it belongs to
    int32_t source_x, source_y;   // texture-page texel on the image's top-left corner
    int32_t native_w, native_h;   // texels the whole image spans
    int32_t mode;                 // 1 asset root, 2 pack, 3 pack with the ST marker, 4 composed
    void* owner;                  // what the lookup holds, freed by texpack_release_lookup
};

// Non-zero when a replacement exists for the page, palette, texel rectangle and window word.
int texpack_find_replacement(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const TexelRect& rect,
                             uint32_t window, int semi_transparent, TexpackLookup* out);
// The same without the GL cache shortcut: a success always carries pixels.
int texpack_find_replacement_no_gl(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const TexelRect& rect,
                                   uint32_t window, int semi_transparent, TexpackLookup* out);
void texpack_release_lookup(TexpackLookup* lookup);   // after every submission, found or not
// Dump-only: offers the sampled region to the dump capture.
void texpack_note_sampled_region(uint32_t texpage, uint32_t clut_x, uint32_t clut_y, const TexelRect* rect,
                                 uint32_t window, int semi_transparent);
void texpack_count_gl_texture();                       // a draw used a replacement texture
void texpack_count_gl_cache_event(int eviction);       // 0 insertion, 1 eviction
