/*
 * Holds the frame counter and the video standard, and pushes the standard's timing figures into
 * the vblank and timer variables on each change or reset.
 */
#include "runtime/core/host_frame.h"

#include "runtime/core/vblank.h"
#include "runtime/devices/timers.h"

uint64_t cur_frame = 0;
int32_t video_standard = 0;
uint32_t video_standard_changes = 0;

namespace {

void apply_figures(bool pal) {
    vblank_cycles = pal ? VBLANK_CYCLES_PAL : VBLANK_CYCLES_NTSC;
    timers_hblank_cycles = pal ? 2157u : 2146u;
    timers_lines_per_frame = pal ? 314u : 263u;
}

}  // namespace

int set_video_standard(int pal) {
    // Reduced to 0 or 1 first, so passing 2 while PAL is set counts as no change.
    const int32_t want = pal != 0 ? 1 : 0;
    if (video_standard == want) return 0;
    video_standard = want;
    apply_figures(want != 0);
    video_standard_changes += 1;
    return 1;
}

int video_standard_is_pal() { return video_standard; }
uint32_t video_standard_change_count() { return video_standard_changes; }

void video_standard_reset() {
    video_standard = 0;
    video_standard_changes = 0;
    apply_figures(false);
}
