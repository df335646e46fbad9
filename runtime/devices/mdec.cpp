// NOT YET BUILT: the MDEC is absent. Registers read 0 and writes are dropped, until the MDEC
// device replaces these bodies.
#include "runtime/devices/mdec.h"

void mdec_reset() {}
uint32_t mdec_reg_read(uint32_t) { return 0; }
void mdec_reg_write(uint32_t, uint32_t) {}
