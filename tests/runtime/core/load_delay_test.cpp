#include "runtime/core/load_delay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "clock_testlib.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"

namespace {

struct LoadDelayTest : ::testing::Test {
    void SetUp() override {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_POLL_PROOF");
        interlocks_env_reload();
        clock_test_power_on();
        fake_devices_install();
        fakes.logging = false;
    }
    void TearDown() override {
        unsetenv("PSX_LOAD_DELAY");
        interlocks_env_reload();
        clock_test_power_on();
    }
};

bool same_scoreboard(const CpuContext& a, const CpuContext& b) {
    return std::memcmp(a.load_delay, b.load_delay, sizeof a.load_delay) == 0 &&
           a.load_delay_cursor == b.load_delay_cursor && a.last_load_reg == b.last_load_reg &&
           a.pending_load_reg == b.pending_load_reg &&
           a.pending_load_latency == b.pending_load_latency;
}

// One instruction of a random stream: a RAM load (word or halfword) or another instruction
// with the registers it reads and writes.
struct Op {
    bool load;
    bool half;
    uint8_t dest;
    uint32_t mask;
    uint32_t address;
};

std::vector<Op> random_stream(std::mt19937& rng, size_t n) {
    std::vector<Op> ops;
    std::uniform_int_distribution<uint32_t> reg(0, 31);
    for (size_t i = 0; i < n; ++i) {
        Op op{};
        op.load = rng() % 3 == 0;
        op.half = rng() % 2 == 0;
        // Dense register use so that retires, repeats and credits collide often.
        op.dest = uint8_t(rng() % 4 == 0 ? reg(rng) : 8 + rng() % 4);
        const uint32_t base = rng() % 4 == 0 ? reg(rng) : 8 + rng() % 4;
        if (op.load) {
            // The fast paths never clear r31's credit; a load based on r31 is kept out.
            op.mask = base == 31 ? 0 : 1u << base;
        } else {
            op.mask = (1u << reg(rng)) | (1u << (8 + rng() % 4)) | (rng() % 2 ? 1u << reg(rng) : 0);
        }
        op.address = 0x80000000u | ((rng() % 0x1000) * 4);
        ops.push_back(op);
    }
    return ops;
}

// Runs the stream on a fresh clock and context; fast = the generated-code fast paths, else the
// runtime's reference bookkeeping (load_delay_step) for every load.
void run_stream(const std::vector<Op>& ops, bool fast, CpuContext* cpu, uint64_t* now) {
    clock_test_power_on();
    fake_devices_install();
    fakes.logging = false;
    fakes.dev[FAKE_TIMERS].countdown = fakes.dev[FAKE_TIMERS].period = 1234;
    cpu_context_init(cpu);
    cpu->last_load_reg = LOAD_REG_NONE;
    for (const Op& op : ops) {
        if (!op.load) {
            load_delay_tick(cpu, op.mask);
        } else if (fast) {
            if (op.half) {
                gen_read16_fast(cpu, op.address, op.dest, op.mask);
            } else {
                gen_read32_fast(cpu, op.address, op.dest, op.mask);
            }
        } else {
            load_delay_step(cpu, op.address, op.half ? 2 : 4, op.dest, op.mask);
        }
    }
    *now = scheduler_now();
}

TEST_F(LoadDelayTest, FastPathsMatchTheReferenceStepOnRandomStreams) {
    std::mt19937 rng(0x5EED);
    for (int round = 0; round < 200; ++round) {
        const std::vector<Op> ops = random_stream(rng, 400);
        CpuContext a, b;
        uint64_t cycles_fast = 0, cycles_ref = 0;
        run_stream(ops, true, &a, &cycles_fast);
        run_stream(ops, false, &b, &cycles_ref);
        ASSERT_TRUE(same_scoreboard(a, b)) << "round " << round;
        ASSERT_EQ(cycles_fast, cycles_ref) << "round " << round;
    }
}

TEST_F(LoadDelayTest, IsolatedAndChainedLoadCosts) {
    CpuContext cpu;
    cpu_context_init(&cpu);
    uint64_t t = scheduler_now();
    gen_read32_fast(&cpu, 0x80000100, 8, 1u << 29);
    EXPECT_EQ(scheduler_now() - t, 1u + 7);   // the slot, then an isolated load
    t = scheduler_now();
    gen_read32_fast(&cpu, 0x80000104, 9, 1u << 29);
    EXPECT_EQ(scheduler_now() - t, 1u + 5);   // directly behind a load
    EXPECT_EQ(cpu.pending_load_reg, 9);
    EXPECT_EQ(cpu.pending_load_latency, 5u);
    // The next instruction retires r9 with a credit of 5 under the cursor ...
    t = scheduler_now();
    load_delay_tick(&cpu, 1u << 2);
    EXPECT_EQ(scheduler_now() - t, 1u);
    EXPECT_EQ(cpu.load_delay_cursor, 9);
    EXPECT_EQ(cpu.load_delay[9], 5);
    // ... and five instructions that leave r9 alone run free; touching r9 ends the credit.
    t = scheduler_now();
    for (int i = 0; i < 5; ++i) load_delay_tick(&cpu, 1u << 3);
    EXPECT_EQ(scheduler_now() - t, 0u);
    load_delay_tick(&cpu, 1u << 3);
    EXPECT_EQ(scheduler_now() - t, 1u);
}

TEST_F(LoadDelayTest, RepeatedDestinationRetiresIntoSlotZero) {
    CpuContext cpu;
    cpu_context_init(&cpu);
    gen_read32_fast(&cpu, 0x80000100, 8, 0);
    const uint64_t t = scheduler_now();
    gen_read32_fast(&cpu, 0x80000104, 8, 0);
    EXPECT_EQ(cpu.last_load_reg, 0);
    EXPECT_EQ(cpu.load_delay[0], 0);
    EXPECT_EQ(scheduler_now() - t, 1u + 5);
}

TEST_F(LoadDelayTest, SwitchOffLeavesLoadsFreeButTicksStillStep) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    interlocks_env_reload();
    CpuContext cpu;
    cpu_context_init(&cpu);
    mem_write_le32(guest_ram + 0x100, 0xDEADBEEF);
    const uint64_t t = scheduler_now();
    EXPECT_EQ(gen_read32_fast(&cpu, 0x80000100, 8, 1u << 29), 0xDEADBEEFu);
    EXPECT_EQ(gen_read16_fast(&cpu, 0xA0000102, 8, 1u << 29), 0xDEADu);
    EXPECT_EQ(scheduler_now(), t);
    EXPECT_EQ(cpu.pending_load_reg, LOAD_REG_NONE);
    load_delay_tick(&cpu, 0);
    EXPECT_EQ(scheduler_now() - t, 1u);
    mem_write_le32(guest_ram + 0x100, 0);
}

TEST_F(LoadDelayTest, FastPathReadsMirroredRamAndMasksR31AndR0) {
    CpuContext cpu;
    cpu_context_init(&cpu);
    mem_write_le32(guest_ram + 0x1FFFFC, 0x01020304);
    // 0x3FFFFC mirrors 0x1FFFFC with 2 MB of RAM.
    EXPECT_EQ(gen_read32_fast(&cpu, 0x803FFFFC, 8, 0), 0x01020304u);
    cpu.load_delay[31] = 4;
    gen_read32_fast(&cpu, 0x80000000, 9, 1u << 31);
    EXPECT_EQ(cpu.load_delay[31], 4);   // the fast path does not clear r31
    load_delay_tick(&cpu, 1u << 31);
    EXPECT_EQ(cpu.load_delay[31], 0);   // the step does
    cpu.load_delay[1] = 3;
    step_retire(&cpu, 0xFFFFFFFFu & ~0x1FEu);
    EXPECT_EQ(cpu.load_delay[1], 3);    // step_retire clears only r1..r8
    step_retire(&cpu, 1u << 1);
    EXPECT_EQ(cpu.load_delay[1], 0);
    mem_write_le32(guest_ram + 0x1FFFFC, 0);
}

TEST_F(LoadDelayTest, NonRamAndWatchedLoadsTakeTheSlowPath) {
    CpuContext cpu;
    cpu_context_init(&cpu);
    struct Case { uint32_t address; int32_t lockstep; bool shard; bool fast; };
    const Case cases[] = {
        {0x80001000, 0, false, true},
        {0x1F800000, 0, false, false},   // scratchpad
        {0xBFC00000, 0, false, false},   // ROM
        {0x80001000, 1, false, false},   // lockstep records
        {0x80001000, 0, true, false},    // data-shard capture
    };
    for (const Case& c : cases) {
        lockstep_state_set(c.lockstep);
        shard_recording_set(c.shard);
        EXPECT_EQ(load_fast_path_allowed(c.address & 0x1FFFFFFF), c.fast) << std::hex << c.address;
    }
    lockstep_state_set(0);
    shard_recording_set(false);
}

}  // namespace
