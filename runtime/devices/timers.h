// Root counters: three 16-bit timers at 0x1F801100..0x1F80112F, clocked from the system clock,
// the dot clock (a fixed /5), horizontal blanks or the system clock / 8. Counter n raises
// interrupt line 4 + n. Stepping jumps from target to wrap to target, never one tick at a time.
#pragma once
#include <cstdint>

// Video-standard figures root counter 1 reads in horizontal-blank mode; set_video_standard
// writes them (NTSC defaults).
extern uint32_t timers_hblank_cycles;     // guest cycles per horizontal blank: 2,146 NTSC, 2,157 PAL
extern uint32_t timers_lines_per_frame;   // 263 NTSC, 314 PAL

// Mode register bits.
enum : uint32_t {
    TIMER_MODE_RESET_AT_TARGET = 1u << 3,
    TIMER_MODE_IRQ_AT_TARGET = 1u << 4,
    TIMER_MODE_IRQ_AT_WRAP = 1u << 5,
    TIMER_MODE_REPEAT = 1u << 6,
    TIMER_MODE_TOGGLE = 1u << 7,
    TIMER_MODE_SOURCE8 = 1u << 8,     // counter 0: dot clock, counter 1: horizontal blank
    TIMER_MODE_SOURCE9 = 1u << 9,     // counter 2: system clock / 8
    TIMER_MODE_NO_IRQ = 1u << 10,     // interrupt request, active low
    TIMER_MODE_REACHED_TARGET = 1u << 11,
    TIMER_MODE_REACHED_WRAP = 1u << 12,
};
constexpr uint32_t TIMERS_DOT_DIVISOR = 5;
constexpr uint32_t TIMERS_STATE_SIZE = 48;   // snapshot section 5

void     timers_reset();                          // power-on state (interrupt counts are kept)
uint32_t timers_reg_read(uint32_t addr);          // counter, mode (clears reached bits), target
void     timers_reg_write(uint32_t addr, uint32_t value);
uint32_t timers_next_event(uint32_t mask);        // cycles to the next unmasked interrupt, 0xFFFFFFFF if none
void     timers_tick(uint32_t cycles);            // advance all three counters by guest cycles

// Whole state out and in: counters, modes, targets, toggles, prescaler remainders.
void timers_state_get(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                      uint32_t remainders[3]);
void timers_state_set(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                      const uint32_t toggles[3], const uint32_t remainders[3]);
// The 48-byte snapshot section: the five arrays packed in that order, little-endian. Load
// returns 1, or 0 with a message on stderr and nothing changed when the section holds what no
// running counter can (mode bits outside the register, a toggle above 1, a prescaler remainder
// at or beyond its source's divisor).
void timers_state_save(uint8_t out[TIMERS_STATE_SIZE]);
int  timers_state_load(const uint8_t in[TIMERS_STATE_SIZE]);

// One counter for the heartbeat report; every output may be null; n above 2 does nothing.
void timers_channel_info(uint32_t n, uint16_t* counter, uint16_t* target, uint32_t* mode,
                         uint64_t* irq_count);

// Coarse stepper kept for completeness: advances tick by tick (no caller uses it).
void timers_tick_frame(uint32_t cycles);
