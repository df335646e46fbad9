// The mod policy setters the debug commands call (native wide and the display aspect), before
// the mod runtime's policy exists.
#pragma once
#include <cstdint>

// Not built yet: keeps the value for mod_native_wide_get and applies no display policy.
void mod_set_native_wide(bool on);
int mod_native_wide_get();
// Not built yet: answers whether the aspect is one the policy accepts (a fixed aspect needs both
// terms 1..99 and num x 3 >= den x 4; adaptive also takes 0:0) and applies nothing.
bool mod_set_display_aspect(uint32_t num, uint32_t den, bool adaptive);
void mod_policy_seams_reset();   // power-on (tests): native wide 0
