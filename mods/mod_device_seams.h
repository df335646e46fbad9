// What start-up's device bring-up and the pacing ask of the mod runtime. The mod runtime's
// policy setters are not built yet: nothing is selected.
#pragma once
#include <cstdint>

int32_t mod_disc_speed_divisor();      // a mod-selected disc speed divisor (0 instant), -1 none
int32_t mod_instant_rate();            // a mod-selected instant sectors per frame, 0 none
double mod_native_vblank_rate();       // a mod's own VBlank rate in Hz, 0 none
