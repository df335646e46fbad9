// Idle skip at the interrupt check: the switch and the jump over a detected busy-wait loop.
#pragma once
#include <cstdint>

struct CpuContext;

bool idle_skip_env();                                // the idle-skip switch (read once)
void idle_skip_check(CpuContext* cpu, uint32_t pc);  // may jump guest time forward
