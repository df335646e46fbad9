/*
 * Fills the context with 0xAB first, so a checked field that cpu_context_init leaves unset cannot
 * pass as zero.
 */
#include "runtime/core/cpu_context.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CpuContext, InitZeroesAndMarksNoPendingLoad) {
    CpuContext cpu;
    std::memset(&cpu, 0xAB, sizeof cpu);
    cpu_context_init(&cpu);
    EXPECT_EQ(cpu.pending_load_reg, LOAD_REG_NONE);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[31], 0u);
    EXPECT_EQ(cpu.read32, nullptr);
    EXPECT_EQ(cpu.pending_load_latency, 0u);
}
