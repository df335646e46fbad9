// Arming of the memory-card write capture: the controller port reports each byte a card read
// hands to the guest, so the capture can record where the guest stores it.
#pragma once
#include <cstdint>

void memcard_write_capture_arm(uint8_t byte, int32_t card_state, uint32_t byte_counter, uint8_t checksum);
