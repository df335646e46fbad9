// CPU overclock: computes the 16.16 guest cycle scale (clock_scale, scheduler.h) from the
// configured multiplier, the suspend gate and its override, and the RAM predicates. The
// start-up setters are declared in core_setup.h, the mod override in overclock_policy.h and the
// per-VBlank evaluation in overclock_guards.h.
#pragma once
#include <cstdint>

constexpr uint32_t OVERCLOCK_STATE_SIZE = 12;
constexpr uint32_t OVERCLOCK_MAX_GUARDS = 8;

// The configured multiplier, 1..64 (snapshots carry the clock state only when it is not 1).
uint32_t overclock_multiplier_get();
uint32_t overclock_effective_get();   // the multiplier in effect now

// u32 clock_scale_remainder, u32 override flag, u32 guards-hold flag, little-endian.
void overclock_state_save(uint8_t* dst);
// Restores the two flags as booleans, recomputes the scale, then keeps the saved remainder's
// low 16 bits when the scale is not 1.0 (else 0). Returns the scale.
uint32_t overclock_state_load(const uint8_t* src);

void overclock_reset();   // power-on: multiplier 1, no gate, no predicates, no reader, scale 1.0
