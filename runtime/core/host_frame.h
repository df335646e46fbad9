// What the console core takes from the host frontend: the host frame counter and the video
// standard. They are kept in the core library because core, device and diagnostic code read
// them; the frontend advances the counter and the GPU picks the standard.
#pragma once
#include <cstdint>

extern uint64_t cur_frame;   // host frames so far; advanced once per host frame (once per VBlank)

// The video standard: 0 NTSC (the start value), 1 PAL. Its guest-side figures live with their
// readers: vblank_cycles (runtime/core/vblank.h) and the root counters' timers_hblank_cycles
// and timers_lines_per_frame (runtime/devices/timers.h).
extern int32_t video_standard;
extern uint32_t video_standard_changes;   // incremented on every change

// Switches to PAL (non-zero) or NTSC: sets the cycles per frame, per scan line and the lines
// per frame of the new standard. 1 when the standard changed, 0 when it already was that one.
int set_video_standard(int pal);
int video_standard_is_pal();
uint32_t video_standard_change_count();

void video_standard_reset();   // power-on: NTSC figures, change count 0 (tests)
