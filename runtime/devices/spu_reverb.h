// SPU reverb: the console's reverb over its work area in sound RAM (same-side and different-side
// reflections, four comb taps, two all-pass stages), run once per two output frames.
#pragma once
#include <cstdint>

// One reverb step on the averaged inputs; writes to the work area only when write is set (SPUCNT
// bit 7), reads always. Every access passes the IRQ watch. Advances the reverb address.
void spu_reverb_step(int32_t in_l, int32_t in_r, bool write, int32_t* out_l, int32_t* out_r);
