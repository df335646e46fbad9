/*
 * Holds the guest CPU globals; zeroes a context, then restores its nonzero no-load marker.
 */
#include "runtime/core/cpu_context.h"

#include <cstring>

CpuContext g_cpu;
uint32_t current_entry_pc;
uint32_t last_store_pc;
bool precise_slices_armed;

void cpu_context_init(CpuContext* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->pending_load_reg = LOAD_REG_NONE;
}
