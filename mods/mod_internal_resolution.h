// The internal resolution a mod chose: the number of rendered lines, 0 for no choice. Start-up
// and the renderer set-up take it unless the player chose explicitly.
#pragma once
#include <cstdint>

bool mod_set_internal_resolution(uint32_t lines);   // 0 or 120..8192; anything else refused, kept as was
uint32_t mod_internal_resolution_get();
void mod_internal_resolution_clear();               // per-launch reset
