// Root counters: three 16-bit timers at 0x1F801100..0x1F80112F, clocked from the system clock,
// the dot clock (a fixed /5), horizontal blanks or the system clock / 8.
#pragma once
#include <cstdint>

// Video-standard figures root counter 1 reads in horizontal-blank mode; set_video_standard
// writes them (NTSC defaults).
extern uint32_t timers_hblank_cycles;     // guest cycles per horizontal blank: 2,146 NTSC, 2,157 PAL
extern uint32_t timers_lines_per_frame;   // 263 NTSC, 314 PAL

void     timers_reset();                          // power-on state of the three counters
uint32_t timers_reg_read(uint32_t addr);          // counter, mode (clears reached bits), target
void     timers_reg_write(uint32_t addr, uint32_t value);
uint32_t timers_next_event(uint32_t mask);        // cycles to the next unmasked interrupt, 0xFFFFFFFF if none
void     timers_tick(uint32_t cycles);            // advance all three counters by guest cycles
