// CD-ROM controller ports 0x1F801800..0x1F801803 (byte registers selected by the index) and its
// step on the cycle clock.
#pragma once
#include <cstdint>

void     cdrom_reset();                                  // power-on state
uint8_t  cdrom_reg_read(uint32_t addr);                  // byte register for the address and index
void     cdrom_reg_write(uint32_t addr, uint8_t value);
uint32_t cdrom_next_event(uint32_t mask);  // cycles to the controller's next event, 0xFFFFFFFF if none
void     cdrom_tick(uint32_t cycles);      // commands, responses and sector reads; raises line 2
