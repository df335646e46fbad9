// The title's widescreen values that the GPU keeps: HUD anchoring, backdrop stretch, the
// wide-present flag and the local-viewport state. Handed over once at start-up.
#pragma once
#include <cstdint>

void gpu_set_hud_shift_default(bool flag);
void gpu_set_left_hud_packet_range(uint32_t low, uint32_t high);   // [low, high), 29 bits
void gpu_set_backdrop_edge_stretch(bool flag);
void gpu_set_wide_present_flag(bool flag);
void gpu_set_local_viewport_state(uint32_t addr, const uint32_t* values, int count);
