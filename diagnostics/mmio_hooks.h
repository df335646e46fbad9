// Hooks the I/O dispatch calls after every I/O read and before every I/O write (width in bytes).
#pragma once
#include <cstdint>

void mmio_read_hook(uint32_t address, uint32_t value, uint32_t width);
void mmio_write_hook(uint32_t address, uint32_t value, uint32_t width);
