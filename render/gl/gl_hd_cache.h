// The GL textures of replacement images: 256 entries keyed by the pack generation and the
// replacement key, within 128 MiB in all, evicted least recently used first.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/textures/texpack_gl_lookup.h"

constexpr uint64_t GL_HD_CACHE_BUDGET = 134217728;   // bytes
constexpr int GL_HD_CACHE_ENTRIES = 256;

struct GlHdEntry {
    uint64_t generation, key, last_use;
    GLuint texture;   // 0 free
    uint64_t bytes;
    int32_t width, height;
};
struct GlHdCache {
    GlHdEntry e[GL_HD_CACHE_ENTRIES];
    uint64_t total_bytes, use_counter;
    uint64_t insertions, evictions, hits;
};
extern GlHdCache gl_hd_cache;

// The texture for a found replacement: a cached one, or the image loaded (evicting as needed).
// 0 when the image is unusable (size, stride, GPU limit, budget) or GL refused it.
GLuint gl_hd_cache_texture(const TexpackLookup& found);
// Deletes the textures (when delete_textures) and empties every entry.
void gl_hd_cache_clear(bool delete_textures);
// 1 and the size when an entry of that key and generation holds a texture, else 0.
int gl_hd_texture_lookup(uint64_t key, uint64_t generation, int* width, int* height);
