// NOT YET BUILT: the volume menu and netplay front that drive the master volume are absent; the
// value starts at 100 and only volume_percent_set changes it.
#include "runtime/savestate/volume.h"

namespace {
int32_t volume_percent = 100;
}

int32_t volume_percent_get() { return volume_percent; }

void volume_percent_set(int32_t percent) {
    volume_percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}
