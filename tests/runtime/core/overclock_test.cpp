// CPU overclock: the scale from multiplier, suspend gate, override and RAM predicates; the scaled
// charge with its carried fraction; the clock state of snapshots.
#include "runtime/core/overclock.h"

#include <gtest/gtest.h>

#include "clock_testlib.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/overclock_guards.h"
#include "runtime/core/overclock_policy.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/irq.h"

namespace {

uint32_t guard_ram[4];   // what the predicates read: word i at address 0x80001000 + 4 i

// Only address bits 2 and 3 pick the word, so the four words repeat every 16 bytes. A read of size
// 2 at 0x80001006 returns bits 16 to 31 of word 1.
uint32_t read_guard(uint32_t addr, uint32_t size) {
    const uint32_t w = guard_ram[((addr & 0xFFF) >> 2) & 3];
    const uint32_t shift = (addr & 3) * 8;
    // Size 4 must skip the mask, because shifting 1u by 32 is undefined.
    return size == 4 ? w : (w >> shift) & ((1u << (8 * size)) - 1);
}

// The overclock state outlives a test, so it is reset on both sides. The guard words are zeroed
// too, or a predicate could hold through a value left by an earlier test.
struct OverclockTest : ::testing::Test {
    void SetUp() override {
        clock_test_power_on();
        fake_devices_install();
        fakes.logging = false;
        overclock_reset();
        for (uint32_t& w : guard_ram) w = 0;
    }
    void TearDown() override { overclock_reset(); }
};

// The scale is 0x10000 divided by the multiplier, rounded down, so 3 gives 0x5555. Multipliers are
// clamped to 1..64 first: 0 is stored as 1 and 100 as 64.
TEST_F(OverclockTest, MultiplierIsClampedAndSetsTheScale) {
    struct Case { uint32_t m, stored, scale; };
    const Case cases[] = {
        {0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 0x8000}, {3, 3, 0x5555},
        {4, 4, 0x4000}, {64, 64, 0x400}, {100, 64, 0x400},
    };
    for (const Case& c : cases) {
        overclock_reset();
        clock_scale_remainder = 0x1234;
        overclock_set_multiplier(c.m);
        EXPECT_EQ(overclock_multiplier_get(), c.stored) << c.m;
        EXPECT_EQ(clock_scale, c.scale) << c.m;
        if (c.stored != 1) {
            EXPECT_EQ(clock_scale_remainder, 0u) << "a new scale drops the fraction, m=" << c.m;
        }
    }
}

TEST_F(OverclockTest, ScaledChargesCarryTheFraction) {
    overclock_set_multiplier(4);
    ASSERT_EQ(clock_scale, 0x4000u);
    const uint64_t start = scheduler_now();
    // 3 * 0x4000 = 0xC000 is less than one whole cycle, so the clock stands still and the sum
    // waits in the remainder.
    charge_cycles_scaled(3);
    EXPECT_EQ(scheduler_now() - start, 0u);
    EXPECT_EQ(clock_scale_remainder, 0xC000u);
    // 0xC000 + 0x4000 = 0x10000: one whole cycle is charged and nothing is left over.
    charge_cycles_scaled(1);
    EXPECT_EQ(scheduler_now() - start, 1u);
    EXPECT_EQ(clock_scale_remainder, 0u);
}

// Suspending does not lose the multiplier: lifting it brings 0x4000 back without another set call.
// The override setter returns 0 for both setting and clearing, so its result is not the previous
// value.
TEST_F(OverclockTest, SuspendAndOverride) {
    overclock_set_multiplier(4);
    overclock_set_suspend(true);
    EXPECT_EQ(clock_scale, 0x10000u) << "suspended, override 0";
    EXPECT_EQ(overclock_set_override(true), 0);
    EXPECT_EQ(clock_scale, 0x4000u) << "the override lets the multiplier apply";
    EXPECT_EQ(overclock_set_override(false), 0);
    EXPECT_EQ(clock_scale, 0x10000u);
    overclock_set_suspend(false);
    EXPECT_EQ(clock_scale, 0x4000u);
}

// All predicates must hold at the same evaluation for the multiplier to apply. The outcome then
// stays in force until the next evaluation, whatever the guest words do in between.
TEST_F(OverclockTest, PredicatesHoldTheStockClockUntilAVblankFindsThemHolding) {
    overclock_set_guard_reader(read_guard);
    overclock_set_multiplier(2);
    ASSERT_TRUE(overclock_add_guard(0x80001004, 2, 0x1234, 0xFFFFFF));   // mask keeps 16 bits
    ASSERT_TRUE(overclock_add_guard(0x80001008, 4, 0x10, 0xF0));
    EXPECT_EQ(clock_scale, 0x10000u) << "adding a predicate forces the stock clock";
    guard_ram[1] = 0x00001234;
    overclock_guards_evaluate();
    EXPECT_EQ(clock_scale, 0x10000u) << "the second predicate does not hold yet";
    guard_ram[2] = 0xAB15;   // 0x15 & 0xF0 = 0x10
    EXPECT_EQ(clock_scale, 0x10000u) << "nothing changes between evaluations";
    overclock_guards_evaluate();
    EXPECT_EQ(clock_scale, 0x8000u);
    guard_ram[1] = 0x00011234;   // bits above the size do not count
    overclock_guards_evaluate();
    EXPECT_EQ(clock_scale, 0x8000u);
    // One failing predicate is enough to bring the stock clock back, although the second still
    // holds.
    guard_ram[1] = 0x1235;
    overclock_guards_evaluate();
    EXPECT_EQ(clock_scale, 0x10000u);
    overclock_clear_guards();
    EXPECT_EQ(clock_scale, 0x8000u) << "without predicates the multiplier applies";
}

// The real VBlank hooks replace the fakes here, so completing a period runs the evaluation without
// a direct call from the test.
TEST_F(OverclockTest, VblankPacingEvaluatesThePredicates) {
    scheduler_device_ops.vblank_countdown = vblank_countdown;
    scheduler_device_ops.vblank_advance = vblank_advance;
    scheduler_device_ops.vblank_pace = vblank_pace;
    vblank_reset();
    overclock_set_guard_reader(read_guard);
    overclock_set_multiplier(4);
    ASSERT_TRUE(overclock_add_guard(0x80001000, 4, 7, 0xFFFFFFFF));
    guard_ram[0] = 7;
    charge_cycles_now(VBLANK_CYCLES_NTSC - 1);
    EXPECT_EQ(clock_scale, 0x10000u) << "holding, but no VBlank yet";
    charge_cycles_now(1);
    EXPECT_EQ(clock_scale, 0x4000u);
    // The interrupt status and the device hooks are global, and TearDown resets only the overclock
    // state.
    i_stat = 0;
    scheduler_device_ops_default();
}

// An address must lie in RAM and be a multiple of its size. 0xA01FFFFC passes as the last word of
// 2 MB seen through another segment, while 0x80800000 is the first byte past 8 MB.
TEST_F(OverclockTest, PredicatesAreRefusedOutsideRamMisalignedOrBeyondEight) {
    struct Case { uint32_t addr, size; bool ok; };
    const Case cases[] = {
        {0x80001001, 2, false}, {0x1F800000, 4, false}, {0x80001002, 4, false}, {0x80001000, 3, false},
        {0x80001000, 0, false}, {0x80001000, 8, false}, {0x80800000, 1, false}, {0xA01FFFFC, 4, true},
        {0x80001001, 1, true},
    };
    for (const Case& c : cases) {
        overclock_clear_guards();
        EXPECT_EQ(overclock_add_guard(c.addr, c.size, 0, 0xFF), c.ok) << std::hex << c.addr << " size " << c.size;
    }
    // The last case above left a predicate in place, which would take one of the slots counted
    // here.
    overclock_clear_guards();
    for (uint32_t i = 0; i < OVERCLOCK_MAX_GUARDS; ++i) {
        EXPECT_TRUE(overclock_add_guard(0x1000 + 4 * i, 4, 0, 0));
    }
    EXPECT_FALSE(overclock_add_guard(0x2000, 4, 0, 0)) << "a ninth predicate";
}

TEST_F(OverclockTest, SnapshotStateRestoresFlagsAndTheFraction) {
    overclock_set_guard_reader(read_guard);
    overclock_set_multiplier(4);
    overclock_set_suspend(true);
    ASSERT_EQ(overclock_set_override(true), 0);
    charge_cycles_scaled(1);   // remainder 0x4000
    uint8_t state[OVERCLOCK_STATE_SIZE];
    overclock_state_save(state);
    // The first two bytes hold the low half of the remainder, low byte first; byte 4 is the
    // override flag.
    EXPECT_EQ(state[0] | state[1] << 8, 0x4000);
    EXPECT_EQ(state[4], 1);
    EXPECT_EQ(state[8], 0);

    ASSERT_EQ(overclock_set_override(false), 0);
    EXPECT_EQ(clock_scale, 0x10000u);
    // The load returns the scale that results from the restored flags.
    EXPECT_EQ(overclock_state_load(state), 0x4000u) << "the override comes back";
    EXPECT_EQ(clock_scale_remainder, 0x4000u);

    state[4] = 0;   // no override: suspended, scale 1.0, the fraction is dropped
    EXPECT_EQ(overclock_state_load(state), 0x10000u);
    EXPECT_EQ(clock_scale_remainder, 0u);
}

}  // namespace
