// NOT YET BUILT: the pre-scan is absent: nothing is scanned and every check passes silently,
// until the pre-scan replaces these bodies.
#include "runtime/gpu/gpu_ot_prescan.h"

void gpu_ot_prescan(uint32_t) {}
void gpu_ot_header_check(uint32_t, uint32_t) {}
void gpu_ot_packet_check(uint32_t, uint32_t) {}
