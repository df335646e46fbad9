// Not built yet: the mod runtime's policy setters. Until then no mod selects a disc speed, an
// instant rate or a VBlank rate.
#include "mods/mod_device_seams.h"

int32_t mod_disc_speed_divisor() { return -1; }
int32_t mod_instant_rate() { return 0; }
double mod_native_vblank_rate() { return 0.0; }
