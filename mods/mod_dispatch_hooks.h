// The mod runtime's hooks on the guest dispatch path.
#pragma once
#include <cstdint>

struct CpuContext;

// Runs the trusted plugin hook registered for pc in place of the guest function (leaving cpu.pc
// at the return address); nonzero when one ran.
int mod_dispatch_hook_run(CpuContext* cpu, uint32_t pc);
// Empties the active plan's function, dispatch and word hooks; hooks registered outside plans stay.
void mod_plan_hooks_clear();
