// Sound processor registers at 0x1F801C00..0x1F801FFF and its sample events on the cycle clock.
#pragma once
#include <cstdint>

void     spu_reset();                                    // power-on state
uint32_t spu_reg_read(uint32_t addr);                    // 16-bit register value
void     spu_reg_write(uint32_t addr, uint32_t value);   // low 16 bits used
uint32_t spu_sample_next_event();   // cycles to the next sample boundary while sample events run, else 0xFFFFFFFF
void     spu_sample_tick();         // the scheduler's step at each catch-up step
