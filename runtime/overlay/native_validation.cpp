// NOT YET BUILT: the native dispatch's self-modification blacklist. No native function runs on
// the region stack yet, so a write into native code blacklists nothing.
#include "runtime/overlay/native_validation.h"

void overlay_selfmod_blacklist(uint32_t, uint32_t) {}
