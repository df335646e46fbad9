// NOT YET BUILT: the overlay capture is absent: nothing is recorded, so there is nothing to
// preserve and no seed is kept, until the capture replaces these bodies.
#include "runtime/overlay/overlay_capture.h"

void overlay_preserve_outgoing(uint32_t, uint32_t) {}
void capture_seed_add(uint32_t, uint32_t, const uint8_t*) {}
