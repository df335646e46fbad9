// Idle skip at the interrupt check: the switch and the jump over a detected busy-wait loop.
#pragma once
#include <cstdint>

#include "platform/env.h"

struct CpuContext;

extern EnvSwitch idle_skip_switch;   // PSX_IDLE_SKIP
extern int8_t idle_skip_forced;      // -1: the variable decides, else the set answer
// The idle-skip switch (read once); in line, as the interpreter asks it after every branch.
inline bool idle_skip_env() {
    return idle_skip_forced >= 0 ? idle_skip_forced != 0 : env_switch(idle_skip_switch);
}
void idle_skip_check(CpuContext* cpu, uint32_t pc);  // may jump guest time forward
