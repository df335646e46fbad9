/*
 * Checks the cycle accounting of the CPU interlocks: how long multiplies, divides and GTE commands
 * keep their units busy, what memory accesses cost per region, and how load credit is kept on the
 * scoreboard. Most tests read scheduler_now() before and after a call, so the difference is the
 * charge, deferred cycles included. Busy units are modelled as absolute ready cycles in the CPU
 * context, compared with psx_cycle_count. Behaviour switches come from environment variables and
 * take effect through interlocks_env_reload(), so a test that sets one has to reload before it
 * measures.
 */
#include "runtime/core/interlocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include "clock_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"

namespace {

struct InterlocksTest : ::testing::Test {
    CpuContext cpu;
    void SetUp() override {
        // The variables are cleared before the reload, so the defaults apply whatever environment
        // the test binary was started with.
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        interlocks_env_reload();
        clock_test_power_on();
        fake_devices_install();
        // Both clocks start level and well above zero. Expected values such as 1005 + 37 count
        // from here, and a ready cycle set 5 behind the clock does not wrap below zero.
        psx_cycle_count = devices_cycle = 1000;
        scheduler_set_deadline();
        cpu_context_init(&cpu);
        cpu.last_load_reg = LOAD_REG_NONE;
    }
    // The environment belongs to the whole process, so a switch set by one test would otherwise
    // carry over to later tests in the same binary.
    void TearDown() override {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        interlocks_env_reload();
        clock_test_power_on();
    }
};

TEST_F(InterlocksTest, MultiplyLatencyByOperandMagnitude) {
    struct U { uint32_t op; uint8_t cycles; };
    // Each pair sits on the two sides of a limit: 0x7FF is the last value in the 7-cycle class,
    // 0xFFFFF the last in the 10-cycle class.
    const U unsigned_cases[] = {
        {0, 7}, {0x7FF, 7}, {0x800, 10}, {0xFFFFF, 10}, {0x100000, 14}, {0xFFFFFFFF, 14},
    };
    for (const U& c : unsigned_cases)
        EXPECT_EQ(mult_latency_unsigned(c.op), c.cycles) << std::hex << c.op;
    struct S { int32_t op; uint8_t cycles; };
    // For negative operands the limits match those of the inverted bits: ~(-0x800) is 0x7FF and
    // costs 7, while ~(-0x801) is 0x800 and costs 10.
    const S signed_cases[] = {
        {-1, 7}, {-0x800, 7}, {-0x801, 10}, {0x7FF, 7}, {-0x100000, 10}, {-0x100001, 14},
        {INT32_MIN, 14}, {INT32_MAX, 14},
    };
    for (const S& c : signed_cases) {
        EXPECT_EQ(mult_latency_signed(c.op), c.cycles) << c.op;
    }
}

TEST_F(InterlocksTest, GteCommandLatencies) {
    struct Case { uint32_t code; uint8_t cycles; };
    const Case listed[] = {
        {0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},
        {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16}, {0x1C, 10}, {0x1E, 13},
        {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 4},  {0x30, 22},
        {0x3D, 4},  {0x3E, 4},  {0x3F, 38},
    };
    // The listed latencies are all nonzero, so if the number of nonzero codes equals the list's
    // length and each listed code matches, every other function code must return 0.
    uint32_t nonzero = 0;
    for (uint32_t code = 0; code < 64; ++code) nonzero += gte_command_latency(code) != 0;
    EXPECT_EQ(nonzero, std::size(listed));
    for (const Case& c : listed) {
        // The command word carries more than the function code.
        EXPECT_EQ(gte_command_latency(0x4A180000u | c.code), c.cycles) << std::hex << c.code;
    }
}

TEST_F(InterlocksTest, HiLoInterlockWaitsForTheUnit) {
    struct Case { uint32_t ready_in; uint64_t charged; uint64_t ready_after_delta; };
    const Case cases[] = {
        {0, 0, 0},   // ready now
        {1, 0, 0},   // one cycle early: the MFHI's own cycle covers it; ready moves back
        {2, 2, 0},
        {37, 37, 0},
    };
    for (const Case& c : cases) {
        const uint64_t now = scheduler_now();
        // Folds cycles still deferred from earlier charges into psx_cycle_count, so that ready_in
        // counts from the real present.
        flush_deferred_cycles();
        cpu.muldiv_ready_cycle = psx_cycle_count + c.ready_in;
        const uint64_t ready = cpu.muldiv_ready_cycle;
        hilo_interlock(&cpu);
        EXPECT_EQ(scheduler_now() - now, c.charged) << "ready in " << c.ready_in;
        if (c.ready_in == 1) {
            EXPECT_EQ(cpu.muldiv_ready_cycle, ready - 1);
        }
    }
    // The wait also eats the load-delay credit under the cursor.
    cpu.load_delay_cursor = 6;
    // A 3-cycle wait takes 3 of the 5 credits and leaves 2. The next wait is longer than what is
    // left, so the slot has to stop at 0 rather than wrap round as an unsigned byte.
    cpu.load_delay[6] = 5;
    cpu.muldiv_ready_cycle = psx_cycle_count + 3;
    hilo_interlock(&cpu);
    EXPECT_EQ(cpu.load_delay[6], 2);
    cpu.muldiv_ready_cycle = psx_cycle_count + 9;
    hilo_interlock(&cpu);
    EXPECT_EQ(cpu.load_delay[6], 0);
}

TEST_F(InterlocksTest, MuldivIssueFlushesAndScales) {
    charge_cycles(5);   // deferred
    EXPECT_EQ(muldiv_issue(&cpu, DIV_LATENCY), 1005u + 37);
    EXPECT_EQ(deferred_cycles, 0u);
    clock_scale = 0x8000;
    // At half scale 37 cycles become 18.5: 18 go into the ready cycle and the half stays in the
    // remainder as 0x8000, so later charges do not lose it.
    EXPECT_EQ(muldiv_issue(&cpu, 37), psx_cycle_count + 18);
    EXPECT_EQ(clock_scale_remainder, 0x8000u);
}

TEST_F(InterlocksTest, GteWaitsForThePreviousCommand) {
    cpu.gte_ready_cycle = psx_cycle_count + 10;
    const uint64_t now = scheduler_now();
    // The new command starts only when the old one ends: 10 cycles are charged now, and its own 22
    // only move the ready cycle.
    EXPECT_EQ(gte_issue(&cpu, gte_command_latency(0x30)), now + 10 + 22);
    EXPECT_EQ(scheduler_now() - now, 10u);

    // An MFC2 waits and leaves the wait as the load's latency.
    const uint64_t before = scheduler_now();
    gte_interlock_load(&cpu, 9);
    EXPECT_EQ(scheduler_now() - before, 22u);
    EXPECT_EQ(cpu.pending_load_latency, 22u);
    EXPECT_EQ(cpu.pending_load_reg, 9);
    // The first read already waited the command out, so this one finds the unit free and records
    // no latency.
    gte_interlock_load(&cpu, 10);
    EXPECT_EQ(cpu.pending_load_latency, 0u);

    cpu.gte_ready_cycle = psx_cycle_count + 4;
    const uint64_t t = scheduler_now();
    gte_interlock(&cpu);
    EXPECT_EQ(scheduler_now() - t, 4u);
    gte_interlock(&cpu);
    EXPECT_EQ(scheduler_now() - t, 4u);
}

TEST_F(InterlocksTest, WaitStatesPerRegion) {
    struct Case { uint32_t phys, width, wait, wait_mmio_off; };
    // CD-ROM waits grow with width, 6 for a byte and 24 for a word, but SPU waits do not: a byte
    // costs the same 16 as a halfword, and a word 36. With the switch off only RAM keeps its wait.
    const Case cases[] = {
        {0x00000000, 4, 3, 3}, {0x007FFFFC, 1, 3, 3},           // RAM, whatever the switch
        {0x00800000, 4, 0, 0},                                 // private arena
        {0x1F000000, 4, 0, 0},                                 // expansion region
        {0x1FC00000, 4, 0, 0},                                 // ROM
        {0x1F801000, 4, 1, 0}, {0x1F801020, 4, 1, 0},          // memory control
        {0x1F801024, 4, 0, 0}, {0x1F801060, 4, 0, 0},
        {0x1F801040, 2, 1, 0}, {0x1F80105E, 2, 1, 0},          // SIO
        {0x1F801070, 4, 1, 0}, {0x1F801077, 1, 1, 0},          // interrupt controller
        {0x1F801080, 4, 1, 0}, {0x1F8010FC, 4, 1, 0},          // DMA
        {0x1F801100, 4, 1, 0}, {0x1F80113C, 4, 1, 0},          // timers
        {0x1F801140, 4, 0, 0},
        {0x1F801800, 1, 6, 0}, {0x1F801800, 4, 24, 0}, {0x1F80180C, 2, 12, 0},   // CD-ROM
        {0x1F801810, 4, 1, 0}, {0x1F801814, 4, 1, 0},          // GPU
        {0x1F801820, 4, 1, 0}, {0x1F801824, 4, 1, 0},          // MDEC
        {0x1F801C00, 4, 36, 0}, {0x1F801C00, 2, 16, 0}, {0x1F801DFE, 1, 16, 0},   // SPU
        {0x1F802000, 4, 0, 0}, {0x1F803000, 4, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mmio_wait_cycles(c.phys, c.width), c.wait) << std::hex << c.phys;
    setenv("PSX_MMIO_WAIT", "0", 1);
    interlocks_env_reload();
    for (const Case& c : cases)
        EXPECT_EQ(mmio_wait_cycles(c.phys, c.width), c.wait_mmio_off) << std::hex << c.phys;
}

TEST_F(InterlocksTest, LoadStepChargesSlotAccessAndRefill) {
    struct Case { uint32_t addr, width; bool after_load; uint64_t charged; uint32_t latency; };
    // The last 2 cycles of a charge drop out when another load is in flight. The recorded latency
    // is the wait plus 2, so a RAM word is charged 1 + 3 + 2 + 2 = 8 and leaves 5; the scratchpad
    // leaves none.
    const Case cases[] = {
        {0xBF801C00, 4, false, 1 + 36 + 2 + 2, 38},   // SPU word, not behind another load
        {0xBF801C00, 4, true, 1 + 36 + 2, 38},
        {0x1F801C02, 2, false, 1 + 16 + 2 + 2, 18},
        {0x80001000, 4, false, 1 + 3 + 2 + 2, 5},     // RAM
        {0x1F800010, 4, false, 1, 0},                 // scratchpad: only the slot
        {0xBFC00000, 4, false, 1 + 0 + 2 + 2, 2},     // ROM
    };
    for (const Case& c : cases) {
        // A fresh context for each row keeps the load left in flight by the row before from
        // changing the charge.
        cpu_context_init(&cpu);
        cpu.pending_load_reg = c.after_load ? 5 : LOAD_REG_NONE;   // a load in flight
        const uint64_t now = scheduler_now();
        load_delay_step(&cpu, c.addr, c.width, 8, 1u << 29);
        EXPECT_EQ(scheduler_now() - now, c.charged) << std::hex << c.addr;
        EXPECT_EQ(cpu.pending_load_reg, 8) << std::hex << c.addr;
        EXPECT_EQ(cpu.pending_load_latency, c.latency) << std::hex << c.addr;
    }
}

TEST_F(InterlocksTest, LoadDelayOffChargesNothing) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    interlocks_env_reload();
    EXPECT_EQ(load_delay_enabled(), 0);
    const uint64_t now = scheduler_now();
    load_delay_step(&cpu, 0x80001000, 4, 8, 0);
    load_delay_step(&cpu, 0x1F801C00, 4, 8, 0);
    EXPECT_EQ(scheduler_now(), now);
    EXPECT_EQ(cpu.pending_load_reg, LOAD_REG_NONE);
    // The wait-state step alone still charges (LWC2 calls it directly).
    mmio_wait_step(&cpu, 0x00001000, 4, 1, LOAD_REG_NONE);
    // RAM's wait of 3, the 1 passed in as the fourth argument, and a fixed 2.
    EXPECT_EQ(scheduler_now() - now, 3u + 1 + 2);
}

TEST_F(InterlocksTest, ScoreboardRetiresAndCredits) {
    // A RAM load into r8, then a load into r8 again: the second retires the first into slot 0.
    load_delay_step(&cpu, 0x80001000, 4, 8, 1u << 29);
    EXPECT_EQ(cpu.pending_load_reg, 8);
    load_delay_step(&cpu, 0x80001004, 4, 8, 1u << 29);
    // The second load replaces the register of the one in flight, so the first is retired under
    // slot 0 and r8 gets no credit from it.
    EXPECT_EQ(cpu.last_load_reg, 0);
    EXPECT_EQ(cpu.load_delay[0], 0);       // cleared again by the access step
    EXPECT_EQ(cpu.load_delay[8], 0);
    EXPECT_EQ(cpu.load_delay_cursor, 0);
    // A load into r9 retires r8 with its credit of 5 under the cursor.
    load_delay_step(&cpu, 0x80001008, 4, 9, 1u << 29);
    EXPECT_EQ(cpu.last_load_reg, 8);
    EXPECT_EQ(cpu.load_delay[8], 0);       // the access step cleared the cursor's slot
    EXPECT_EQ(cpu.pending_load_reg, 9);
}

TEST_F(InterlocksTest, PollProofAddsCyclesToRamLoadsOnly) {
    setenv("PSX_POLL_PROOF", "40", 1);
    interlocks_env_reload();
    uint64_t now = scheduler_now();
    mmio_wait_step(&cpu, 0x00001000, 4, 2, 8);
    EXPECT_EQ(scheduler_now() - now, 3u + 2 + 2 + 40);
    now = scheduler_now();
    mmio_wait_step(&cpu, 0x1FC00000, 4, 2, 8);
    // ROM has no wait, which leaves the 2 passed in and the fixed 2; the extra 40 are absent.
    EXPECT_EQ(scheduler_now() - now, 2u + 2);
}

TEST_F(InterlocksTest, TimingSectionRoundTripsAndRefusesBadInput) {
    cpu.gte_ready_cycle = psx_cycle_count + 12;
    cpu.muldiv_ready_cycle = psx_cycle_count - 5;   // behind: stored as 0
    cpu.load_delay[7] = 3;
    // Slot 32 is the last of the scoreboard's 33, so this catches a copy that stops at the 32
    // registers.
    cpu.load_delay[32] = 9;
    cpu.load_delay_cursor = 7;
    cpu.last_load_reg = 7;
    cpu.pending_load_reg = 11;
    cpu.pending_load_latency = 5;
    uint8_t blob[CPU_TIMING_STATE_SIZE];
    cpu_timing_state_save(&cpu, blob);
    EXPECT_EQ(blob[0], 12);
    EXPECT_EQ(blob[4], 0);

    CpuContext other;
    cpu_context_init(&other);
    // Ready cycles are saved as distances from the clock. Moving the clock before the load shows
    // that they are rebased: the 12 must count from the new time, not the old.
    psx_cycle_count += 1000;
    EXPECT_EQ(cpu_timing_state_load(&other, blob, 47), 0);
    EXPECT_EQ(cpu_timing_state_load(&other, blob, 49), 0);
    uint8_t bad[CPU_TIMING_STATE_SIZE];
    std::copy(blob, blob + sizeof blob, bad);
    bad[41] = 200;   // cursor outside the scoreboard
    EXPECT_EQ(cpu_timing_state_check(bad, sizeof bad), 0);
    EXPECT_EQ(cpu_timing_state_check(blob, sizeof blob), 1);
    EXPECT_EQ(cpu_timing_state_load(&other, bad, sizeof bad), 0);
    // The slots in the bad blob are themselves valid, so a 0 here shows that the whole blob is
    // checked before anything is written to the context.
    EXPECT_EQ(other.load_delay[7], 0);
    EXPECT_FALSE(cpu_timing_restored);

    ASSERT_EQ(cpu_timing_state_load(&other, blob, sizeof blob), 1);
    EXPECT_TRUE(cpu_timing_restored);
    EXPECT_EQ(other.gte_ready_cycle, psx_cycle_count + 12);
    EXPECT_EQ(other.muldiv_ready_cycle, psx_cycle_count);
    EXPECT_EQ(other.load_delay[7], 3);
    EXPECT_EQ(other.load_delay[32], 9);
    EXPECT_EQ(other.load_delay_cursor, 7);
    EXPECT_EQ(other.last_load_reg, 7);
    EXPECT_EQ(other.pending_load_reg, 11);
    EXPECT_EQ(other.pending_load_latency, 5u);
}

}  // namespace
