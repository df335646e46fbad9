// VBlank pacing on the cycle clock: the VBlank source of the device scheduler.
#pragma once
#include <cstdint>

extern uint32_t vblank_cycles;    // VBlank period: 564,480 cycles NTSC, 677,376 PAL (set_video_standard)

uint32_t vblank_countdown();      // cycles until the next VBlank is due, 0 when it is due now
void     vblank_advance(uint32_t cycles);  // accumulate cycles, then vblank_pace
void     vblank_pace();           // raise every VBlank that has come due
