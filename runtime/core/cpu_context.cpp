#include "runtime/core/cpu_context.h"

#include <cstring>

CpuContext g_cpu;

void cpu_context_init(CpuContext* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->pending_load_reg = LOAD_REG_NONE;
}
