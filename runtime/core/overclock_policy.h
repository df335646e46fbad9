// The overclock override a mod may set: the multiplier applies even while suspended.
#pragma once
#include <cstdint>

// Refused while the mod host-service guard is active: returns its non-zero code and changes
// nothing. Otherwise stores the flag, recomputes the scale and returns 0.
int32_t overclock_set_override(bool flag);
