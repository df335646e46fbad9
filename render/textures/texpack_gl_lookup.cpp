// NOT YET BUILT: texture replacement does not answer the renderer's lookups yet: there is never a
// replacement, nothing is allocated and the GL cache statistics are not kept.
#include "render/textures/texpack_gl_lookup.h"

int texpack_find_replacement(uint16_t, uint16_t, uint16_t, const TexelRect&, uint32_t, int, TexpackLookup* out) {
    if (out) *out = TexpackLookup{};
    return 0;
}
void texpack_release_lookup(TexpackLookup* lookup) {
    if (lookup) lookup->owner = nullptr;
}
void texpack_count_gl_texture() {}
void texpack_count_gl_cache_event(int) {}
