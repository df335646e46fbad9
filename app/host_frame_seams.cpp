// The video-standard switch of the host frontend. cur_frame itself is stored in the core
// library (runtime/core/host_frame_counter.cpp) so that core code links against it.
#include "app/host_frame_seams.h"

#include "runtime/core/vblank.h"
#include "runtime/devices/timers.h"

void set_video_standard(bool pal) {
    vblank_cycles = pal ? 677376u : 564480u;
    timers_hblank_cycles = pal ? 2157u : 2146u;
    timers_lines_per_frame = pal ? 314u : 263u;
}
