// What the console core takes from the host frontend: the host frame counter and the video
// standard. They are kept in the core library because core, device and diagnostic code read
// them; the frontend advances the counter and picks the standard.
#pragma once
#include <cstdint>

extern uint64_t cur_frame;   // host frames so far; advanced once per host frame (once per VBlank)

// Sets the VBlank period, the horizontal-blank length and the lines per frame of NTSC or PAL.
void set_video_standard(bool pal);
