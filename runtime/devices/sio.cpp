// NOT YET BUILT: the controller port is absent. Registers read 0, writes are dropped, nothing is
// ever scheduled and ticks do nothing, until the SIO0 device replaces these bodies.
#include "runtime/devices/sio.h"

void sio_reset() {}
uint32_t sio_reg_read(uint32_t) { return 0; }
void sio_reg_write(uint32_t, uint32_t) {}
uint32_t sio_next_event(uint32_t) { return 0xFFFFFFFFu; }
void sio_tick(uint32_t) {}
void sio_sync(uint32_t) {}
void card_handoff_note_imask(uint32_t, uint32_t) {}
