// DMA controller: seven channels at 0x1F801080..0x1F8010FF (MADR, BCR, CHCR per channel,
// DPCR at 0x1F8010F0, DICR at 0x1F8010F4).
#pragma once
#include <cstdint>

void     dma_reset();                                         // power-on state
uint32_t dma_reg_read(uint32_t addr);                         // word-aligned register read
void     dma_reg_write(uint32_t addr, uint32_t value);        // dma_reg_write_masked with all lanes
void     dma_reg_write_masked(uint32_t addr, uint32_t value, uint32_t lane_mask);
uint32_t dma_next_tick();                  // cycles until dma_tick has useful work (scheduler deadline)
uint32_t dma_next_event(uint32_t mask);    // cycles to the next DMA event if mask has bit 3, else 0xFFFFFFFF
uint32_t dma_next_irq(uint32_t mask);      // like dma_next_event, counting only interrupt-enabled channels
void     dma_tick(uint32_t cycles);        // advance running transfers and pending completions
