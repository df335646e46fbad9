/*
 * Serves replacement images as GL textures from a fixed table that is searched linearly. A request
 * first looks for its key and generation; on a miss the image is checked, room is made by
 * evicting, and the pixels are uploaded into the free slot. A nonzero texture name marks a slot as
 * used, and total_bytes has to match the sum over the used slots, since the budget test relies on
 * it.
 */
#include "render/gl/gl_hd_cache.h"

#include "render/gl/gl_batch.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"

GlHdCache gl_hd_cache{};

namespace {

GlHdEntry* find(uint64_t key, uint64_t generation) {
    for (GlHdEntry& e : gl_hd_cache.e)
        if (e.texture != 0 && e.key == key && e.generation == generation) return &e;
    return nullptr;
}

GlHdEntry* first_free() {
    for (GlHdEntry& e : gl_hd_cache.e)
        if (e.texture == 0) return &e;
    return nullptr;
}

// Drops the least recently used entry; the open batches may still draw with it, so they go first.
GlHdEntry* evict_one() {
    GlHdEntry* lru = nullptr;
    for (GlHdEntry& e : gl_hd_cache.e)
        if (e.texture != 0 && (lru == nullptr || e.last_use < lru->last_use)) lru = &e;
    if (lru == nullptr) return nullptr;
    gl_flush_batches_at(SITE_HD_EVICT);
    gl_flush_wide_queue();
    // GL may hand out a deleted name again, so a remembered copy could be mistaken for the new
    // texture.
    if (gl_textured.hd_texture == lru->texture) gl_textured.hd_texture = 0;
    glDeleteTextures(1, &lru->texture);
    gl_hd_cache.total_bytes -= lru->bytes;
    gl_hd_cache.evictions++;
    texpack_count_gl_cache_event(1);
    *lru = GlHdEntry{};
    return lru;
}

GLuint upload(const TexpackLookup& f) {
    // An error left by earlier calls would otherwise be taken for a failed upload below.
    gl_drain_errors();
    // Works on unit 2, so the texture bound on unit 0 stays in place; unit 0 is active again on
    // return.
    gl_fn.ActiveTexture(GL_TEXTURE2);
    GLuint tex = gl_create_texture(GL_RGBA8, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    return tex;
}

}  // namespace

GLuint gl_hd_cache_texture(const TexpackLookup& f) {
    GlHdCache& c = gl_hd_cache;
    if (GlHdEntry* hit = find(f.key, f.generation)) {
        hit->last_use = ++c.use_counter;
        c.hits++;
        texpack_count_gl_texture();
        return hit->texture;
    }
    const int32_t max_dim = gl_state.gpu_max_dim;
    if (f.pixels == nullptr || f.width <= 0 || f.height <= 0 || f.native_w <= 0 || f.native_h <= 0) return 0;
    // Rows must be tightly packed: a width of 300 needs a stride of 1200.
    if (int64_t(f.stride) != int64_t(f.width) * 4) return 0;
    if (max_dim > 0 && (f.width > max_dim || f.height > max_dim)) return 0;
    const uint64_t bytes = uint64_t(f.width) * uint64_t(f.height) * 4;
    if (bytes > GL_HD_CACHE_BUDGET) return 0;
    GlHdEntry* slot = first_free();
    if (slot == nullptr || c.total_bytes + bytes > GL_HD_CACHE_BUDGET) {
        slot = nullptr;
        // Evicts until both a slot and the bytes are there. With 120 MiB held, a 16 MiB image
        // needs the total down to 112 MiB.
        while (slot == nullptr || c.total_bytes + bytes > GL_HD_CACHE_BUDGET) {
            GlHdEntry* freed = evict_one();
            if (freed == nullptr) break;
            slot = freed;
        }
        if (slot == nullptr) slot = first_free();
        if (slot == nullptr || c.total_bytes + bytes > GL_HD_CACHE_BUDGET) return 0;
    }
    const GLuint tex = upload(f);
    // Entries evicted above stay evicted when the upload fails; the slot remains free.
    if (tex == 0) return 0;
    *slot = GlHdEntry{f.generation, f.key, ++c.use_counter, tex, bytes, f.width, f.height};
    c.total_bytes += bytes;
    c.insertions++;
    texpack_count_gl_cache_event(0);
    texpack_count_gl_texture();
    return tex;
}

// Pass false when the context is already gone and the names mean nothing any more.
void gl_hd_cache_clear(bool delete_textures) {
    GlHdCache& c = gl_hd_cache;
    for (GlHdEntry& e : c.e) {
        if (e.texture != 0 && delete_textures) glDeleteTextures(1, &e.texture);
        e = GlHdEntry{};
    }
    c.total_bytes = 0;
}

int gl_hd_texture_lookup(uint64_t key, uint64_t generation, int* width, int* height) {
    const GlHdEntry* e = find(key, generation);
    if (e == nullptr) return 0;
    if (width) *width = e->width;
    if (height) *height = e->height;
    return 1;
}
