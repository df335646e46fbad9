// Shared by the lockstep and data-shard tests: the routines of lockstep_routines.S and a plain
// interpreter loop that runs one of them to its return.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

namespace routine {
constexpr uint32_t BASE = 0x80030000;
constexpr uint32_t SUM_COPY = BASE + 0x000;
constexpr uint32_t WRITE_THEN_READ = BASE + 0x080;
constexpr uint32_t IO_READ = BASE + 0x100;
constexpr uint32_t MIXED_ACCESS = BASE + 0x180;
constexpr uint32_t COPY_BYTE = BASE + 0x200;
}  // namespace routine

// Core at power-on (no translated code), lockstep and data shards reset, the routines loaded,
// g_cpu with ra = 0 (the routines return to PC 0).
void routines_power_on();
// Interprets from pc step by step until the PC is stop (or a step limit); the steps run.
uint32_t interp_until(CpuContext* cpu, uint32_t pc, uint32_t stop);
