// DMA transfer context: set while DMA moves words, so that the bus tells a DMA write from a
// CPU store and the diagnostics can stamp what the transfer was doing.
#pragma once
#include <cstdint>

extern int32_t dma_depth;          // nesting of DMA transfers and ticks; above 0 while DMA runs
extern int32_t dma_ch;             // channel being served, -1 when none
extern uint32_t dma_madr;          // guest address of the word being moved
extern uint32_t dma_bcr;           // the channel's BCR, or the word count of an injected block
extern uint32_t dma_start_pc[7];   // per channel: last_store_pc of the store that started it
