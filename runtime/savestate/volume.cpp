/*
 * Holds one volume percentage, which both setters keep within 0..100.
 */
#include "runtime/savestate/volume.h"

namespace {
int32_t volume_percent = 100;
}

int32_t volume_percent_get() { return volume_percent; }

void volume_percent_set(int32_t percent) {
    volume_percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

int32_t volume_percent_adjust(int32_t delta) {
    // Widened to 64 bits so that an extreme delta cannot overflow before clamping.
    const int64_t v = int64_t(volume_percent) + delta;
    volume_percent_set(v < 0 ? 0 : (v > 100 ? 100 : int32_t(v)));
    return volume_percent;
}
