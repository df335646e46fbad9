// Arming of the memory-card data-write capture: the serial port calls it when the guest reads
// the received byte while a card read is in its data phase. A new arm replaces an older one.
#pragma once
#include <cstdint>

void memcard_write_capture_arm(uint8_t byte, uint16_t mc_state, uint8_t mc_idx, uint8_t slot);
