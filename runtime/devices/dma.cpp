// NOT YET BUILT: the DMA controller is absent. Registers read 0, writes are dropped, nothing is
// ever scheduled and ticks do nothing, until the DMA device replaces these bodies.
#include "runtime/devices/dma.h"

void dma_reset() {}
uint32_t dma_reg_read(uint32_t) { return 0; }
void dma_reg_write(uint32_t addr, uint32_t value) { dma_reg_write_masked(addr, value, 0xFFFFFFFFu); }
void dma_reg_write_masked(uint32_t, uint32_t, uint32_t) {}
uint32_t dma_next_tick() { return 0xFFFFFFFFu; }
uint32_t dma_next_event(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_next_irq(uint32_t) { return 0xFFFFFFFFu; }
void dma_tick(uint32_t) {}
