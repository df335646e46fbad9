// Controller and memory-card port (SIO0) at 0x1F801040..0x1F80105F.
#pragma once
#include <cstdint>

void     sio_reset();                                   // power-on state
uint32_t sio_reg_read(uint32_t addr);                   // DATA, STAT, MODE, CTRL, BAUD
void     sio_reg_write(uint32_t addr, uint32_t value);
uint32_t sio_next_event(uint32_t mask);   // cycles to the next SIO0 event if mask has bit 7, else 0xFFFFFFFF
void     sio_tick(uint32_t cycles);       // the scheduler's step
void     sio_sync(uint32_t cycles);       // advance the register-access countdown; lets a pending IRQ reach I_STAT
void     card_handoff_note_imask(uint32_t old_mask, uint32_t new_mask);  // I_MASK bit 7 changes, for the card trace
