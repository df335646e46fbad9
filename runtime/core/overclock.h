// CPU overclock: computes the 16.16 guest cycle scale (clock_scale, scheduler.h) from the
// configured multiplier, the suspend gate and its override, and the RAM predicates.
#pragma once
#include <cstdint>

constexpr uint32_t OVERCLOCK_STATE_SIZE = 12;

// The configured multiplier, 1..64 (snapshots carry the clock state only when it is not 1).
uint32_t overclock_multiplier_get();

// u32 clock_scale_remainder, u32 override flag, u32 guards-hold flag, little-endian.
void overclock_state_save(uint8_t* dst);
// Restores the two flags as booleans, recomputes the scale, then keeps the saved remainder's
// low 16 bits when the scale is not 1.0 (else 0). Returns the scale.
uint32_t overclock_state_load(const uint8_t* src);
