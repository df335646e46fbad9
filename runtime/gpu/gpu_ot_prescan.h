// Ordering-table pre-scan: the GPU looks over a linked list before DMA channel 2 walks it, and
// checks every header and packet the walker then reads against what it saw.
#pragma once
#include <cstdint>

void gpu_ot_prescan(uint32_t start);                           // start offset of the list
void gpu_ot_header_check(uint32_t node, uint32_t header);      // every header the walker reads
void gpu_ot_packet_check(uint32_t node, uint32_t words);       // every packet start, empty ones too
