// NOT YET BUILT: overclocking is absent, so the multiplier is 1, neither flag is ever set and
// the scale is left as it is, until the overclock code replaces these bodies.
#include "runtime/core/overclock.h"

#include "runtime/core/scheduler.h"

static void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// Not configurable yet: the multiplier is the whole part of the clock scale, 1 unless something
// raised the scale.
uint32_t overclock_multiplier_get() {
    const uint32_t m = clock_scale >> 16;
    return m < 1 ? 1 : (m > 64 ? 64 : m);
}

void overclock_state_save(uint8_t* dst) {
    put_le32(dst, clock_scale_remainder);
    put_le32(dst + 4, 0);
    put_le32(dst + 8, 0);
}

uint32_t overclock_state_load(const uint8_t* src) {
    uint32_t rem = uint32_t(src[0]) | uint32_t(src[1]) << 8;
    clock_scale_remainder = clock_scale != 0x10000u ? rem : 0;
    return clock_scale;
}
