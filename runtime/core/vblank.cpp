// NOT YET BUILT: VBlank pacing is absent. No VBlank is ever due and pacing does nothing, until the
// interrupt-delivery code replaces these bodies. The period is kept so the video standard can
// already be chosen.
#include "runtime/core/vblank.h"

uint32_t vblank_cycles = 564480;

uint32_t vblank_countdown() { return 0xFFFFFFFFu; }
void vblank_advance(uint32_t) {}
void vblank_pace() {}
