// VRAM and palette hashes, fed row by row (or in chunks of 1024 values) to one streaming state
// through a fixed copy buffer, so that the bytes are little-endian on any host and nothing is
// allocated.
#include "render/textures/texhash.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace {

void feed(XXH3_state_t* state, const uint16_t* p, uint32_t n) {
    uint8_t buf[2048];
    while (n > 0) {
        const uint32_t chunk = n < 1024 ? n : 1024;
        for (uint32_t i = 0; i < chunk; i++) {
            buf[2 * i] = uint8_t(p[i]);
            buf[2 * i + 1] = uint8_t(p[i] >> 8);
        }
        XXH3_64bits_update(state, buf, size_t(chunk) * 2);
        p += chunk;
        n -= chunk;
    }
}

}  // namespace

uint64_t texhash_vram_rect(const uint16_t* vram, uint64_t vram_pixels, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    x &= 0xFFFF, y &= 0xFFFF, w &= 0xFFFF, h &= 0xFFFF;
    if (vram == nullptr || vram_pixels < 0x80000 || w == 0 || h == 0 || x + w > 1024 || y + h > 512) return 0;
    return texhash_rows(vram + size_t(y) * 1024 + x, 1024, w, h);
}

uint64_t texhash_rows(const uint16_t* first, size_t stride, uint32_t w, uint32_t h) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    for (uint32_t r = 0; r < h; r++) feed(&state, first + size_t(r) * stride, w);
    return XXH3_64bits_digest(&state);
}

uint64_t texhash_halfwords(const uint16_t* p, uint64_t n) {
    if (n > 0x80000 || (p == nullptr && n > 0)) return 0;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    if (n > 0) feed(&state, p, uint32_t(n));
    return XXH3_64bits_digest(&state);
}
