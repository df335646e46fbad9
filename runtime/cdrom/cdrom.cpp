// NOT YET BUILT: the CD-ROM controller is absent. Ports read 0, writes are dropped, nothing is
// ever scheduled and ticks do nothing, until the controller replaces these bodies.
#include "runtime/cdrom/cdrom.h"

void cdrom_reset() {}
uint8_t cdrom_reg_read(uint32_t) { return 0; }
void cdrom_reg_write(uint32_t, uint8_t) {}
uint32_t cdrom_next_event(uint32_t) { return 0xFFFFFFFFu; }
void cdrom_tick(uint32_t) {}
