// Interrupt request lines: I_STAT (pending) and I_MASK (enabled) of the interrupt controller and
// CAUSE bit 10 (IP2) of the guest CPU kept in step with them.
#pragma once
#include <cstdint>

// Line numbers (bit n of I_STAT and I_MASK).
enum : uint32_t {
    IRQ_VBLANK = 0, IRQ_GPU = 1, IRQ_CDROM = 2, IRQ_DMA = 3, IRQ_TMR0 = 4, IRQ_TMR1 = 5,
    IRQ_TMR2 = 6, IRQ_SIO0 = 7, IRQ_SIO1 = 8, IRQ_SPU = 9, IRQ_PIO = 10,
};
constexpr uint32_t IRQ_LINE_MASK = 0x7FF;

extern uint32_t i_stat;   // 0x1F801070: pending lines; devices set, the guest acknowledges
extern uint32_t i_mask;   // 0x1F801074: enabled lines, only bits 0..10 stored

void irq_raise(uint32_t line, uint32_t source);  // set the line pending, refresh CAUSE, record a device event
void irq_sync_cause();                           // refresh CAUSE bit 10 from I_STAT and I_MASK
void irq_bind_cause_word(uint32_t* word);        // bind the CAUSE word (null unbinds) and refresh it
uint32_t* irq_bound_cause_word();                // the bound word, or null
void irq_reset();                                // I_STAT and I_MASK to 0; the binding stays
