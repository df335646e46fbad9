// NOT YET BUILT: the root counters are absent. Registers read 0, writes are dropped, no event
// is ever scheduled and ticks do nothing, until the root-counter device replaces these bodies.
#include "runtime/devices/timers.h"

uint32_t timers_hblank_cycles = 2146;
uint32_t timers_lines_per_frame = 263;

void timers_reset() {}
uint32_t timers_reg_read(uint32_t) { return 0; }
void timers_reg_write(uint32_t, uint32_t) {}
uint32_t timers_next_event(uint32_t) { return 0xFFFFFFFFu; }
void timers_tick(uint32_t) {}
