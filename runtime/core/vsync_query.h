// Native run of the title's VSync-query routine.
#pragma once
#include <cstdint>

struct CpuContext;

// 1 when the registered VSync-query routine starts at pc and has run natively; else 0.
int vsync_query_hle_try(CpuContext* cpu, uint32_t pc);
