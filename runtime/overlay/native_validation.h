// What the RAM tracking tells the native overlay pipeline when guest memory under native code
// changes.
#pragma once
#include <cstdint>

void overlay_validation_epoch_bump();                            // a native page was written, or a state loaded
int overlay_selfmod_blacklist(uint32_t offset, uint32_t width);  // a write touched native code (overlay_shadow.cpp)
void overlay_region_generation_age();                            // after a snapshot load
