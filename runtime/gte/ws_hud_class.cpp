// Packet classification seam: with no widescreen engine every packet is world geometry, so
// nothing is stretched across a wide surface.
#include "runtime/gte/ws_hud_class.h"

int32_t ws_classify_hud_packet() { return 0; }
