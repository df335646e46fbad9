// NOT YET BUILT: the read-summary ring keeps nothing in this build.
#include "diagnostics/memcard_read_summary.h"

void memcard_read_summary_push(uint32_t, uint8_t, uint16_t, uint8_t, uint32_t, const uint8_t*) {}
