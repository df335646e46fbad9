// Memory-card write capture: while armed by the controller port during a card read, records
// the guest RAM writes that store the bytes read from the card.
#pragma once
#include <cstdint>

void memcard_write_capture(uint32_t offset, uint32_t value, uint32_t width);
