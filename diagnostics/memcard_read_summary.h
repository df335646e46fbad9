// Memory-card read summaries: one record per completed card read, for the card diagnostics.
#pragma once
#include <cstdint>

void memcard_read_summary_push(uint32_t slot, uint8_t command, uint16_t sector, uint8_t checksum,
                               uint32_t byte_counter, const uint8_t* frame);   // frame: 128 bytes
