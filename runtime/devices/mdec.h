// MDEC video decoder: command/data word at 0x1F801820, status/control at 0x1F801824.
#pragma once
#include <cstdint>

void     mdec_reset();                                   // power-on state
uint32_t mdec_reg_read(uint32_t addr);                   // data out (0x1F801820) or status (0x1F801824)
void     mdec_reg_write(uint32_t addr, uint32_t value);  // command/parameter word or control
