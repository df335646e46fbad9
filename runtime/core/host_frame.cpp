#include "runtime/core/host_frame.h"

#include "runtime/core/vblank.h"
#include "runtime/devices/timers.h"

uint64_t cur_frame = 0;

void set_video_standard(bool pal) {
    vblank_cycles = pal ? 677376u : 564480u;
    timers_hblank_cycles = pal ? 2157u : 2146u;
    timers_lines_per_frame = pal ? 314u : 263u;
}
