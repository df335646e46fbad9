// The player's master volume, 0..100 (initially 100), which the host audio pump applies.
#pragma once
#include <cstdint>

int32_t volume_percent_get();                 // 0..100
void    volume_percent_set(int32_t percent);  // clamped into 0..100
int32_t volume_percent_adjust(int32_t delta); // adds delta, clamps, returns the new value
