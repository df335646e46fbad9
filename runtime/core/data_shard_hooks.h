// Data-shard capture hooks of the bus: reads and writes of the routine being captured, and the
// poison for a write made by DMA during the capture.
#pragma once
#include <cstdint>

void data_shard_note_read(uint32_t address, uint32_t width);
void data_shard_note_write(uint32_t address, uint32_t width);
void data_shard_poison_dma();
