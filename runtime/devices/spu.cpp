// NOT YET BUILT: the SPU is absent. Registers read 0, writes are dropped, no sample event is
// ever scheduled and ticks do nothing, until the SPU replaces these bodies.
#include "runtime/devices/spu.h"

void spu_reset() {}
uint32_t spu_reg_read(uint32_t) { return 0; }
void spu_reg_write(uint32_t, uint32_t) {}
uint32_t spu_sample_next_event() { return 0xFFFFFFFFu; }
void spu_sample_tick() {}
void spu_dma_write_word(uint32_t) {}
uint32_t spu_dma_read_word() { return 0; }
