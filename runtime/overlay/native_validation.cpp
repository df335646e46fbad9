// Seam: no native overlay modules are loaded, so there is nothing to revalidate or blacklist.
#include "runtime/overlay/native_validation.h"

void overlay_validation_epoch_bump() {}
void overlay_selfmod_blacklist(uint32_t, uint32_t) {}
void overlay_region_generation_age() {}
