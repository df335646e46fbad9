#include "runtime/devices/timers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/core/io_dispatch.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/irq.h"

namespace {

constexpr uint32_t T0 = 0x1F801100;
uint32_t reg(uint32_t n, uint32_t off) { return T0 + 16 * n + off; }
uint32_t counter(uint32_t n) { return timers_reg_read(reg(n, 0)); }
uint32_t mode_peek(uint32_t n) {
    uint32_t m = 0;
    timers_channel_info(n, nullptr, nullptr, &m, nullptr);
    return m;
}
uint64_t irq_count(uint32_t n) {
    uint64_t c = 0;
    timers_channel_info(n, nullptr, nullptr, nullptr, &c);
    return c;
}

struct TimersTest : ::testing::Test {
    void SetUp() override {
        io_dispatch_reset();
        scheduler_reset();
        scheduler_device_ops_default();
        timers_hblank_cycles = 2146;
        timers_lines_per_frame = 263;
        timers_reset();
    }
    void TearDown() override { timers_reset(); }
    // Counter n with the given target and counter value; mode written first (it restarts the count).
    void arm(uint32_t n, uint32_t mode, uint32_t target, uint32_t start) {
        timers_reg_write(reg(n, 8), target);
        timers_reg_write(reg(n, 4), mode);
        timers_reg_write(reg(n, 0), start);
    }
};

TEST_F(TimersTest, ClockSources) {
    struct Case { uint32_t n, mode, cycles, expect; const char* what; };
    const Case cases[] = {
        {0, 0x000, 100, 100, "counter 0 system clock"},
        {0, 0x100, 20, 4, "counter 0 dot clock, fixed /5"},
        {0, 0x200, 100, 100, "counter 0 ignores bit 9"},
        {1, 0x100, 2146 * 3 + 5, 3, "counter 1 horizontal blanks"},
        {1, 0x000, 77, 77, "counter 1 system clock"},
        {2, 0x200, 7, 0, "counter 2 /8: seven cycles do not tick"},
        {2, 0x200, 8 * 9, 9, "counter 2 /8"},
        {2, 0x100, 50, 50, "counter 2 ignores bit 8"},
    };
    for (const Case& c : cases) {
        timers_reset();
        arm(c.n, c.mode, 0, 0);
        timers_tick(c.cycles);
        EXPECT_EQ(counter(c.n), c.expect) << c.what;
    }
}

TEST_F(TimersTest, PrescalerRemainderCarriesAndModeWriteClearsIt) {
    arm(2, 0x200, 0, 0);
    timers_tick(7);
    EXPECT_EQ(counter(2), 0u);
    timers_tick(1);
    EXPECT_EQ(counter(2), 1u);
    timers_tick(5);
    timers_reg_write(reg(2, 4), 0x200);   // restart drops the 5 pending cycles
    timers_tick(3);
    EXPECT_EQ(counter(2), 0u);
    timers_tick(5);
    EXPECT_EQ(counter(2), 1u);

    // Horizontal blanks follow the video standard; PAL lines are longer.
    timers_hblank_cycles = 2157;
    arm(1, 0x100, 0, 0);
    timers_tick(2156);
    EXPECT_EQ(counter(1), 0u);
    timers_tick(1);
    EXPECT_EQ(counter(1), 1u);
}

TEST_F(TimersTest, TargetResetAndInterrupt) {
    arm(0, 0x58, 0x100, 0xFF);   // reset at target, IRQ at target, repeat
    timers_tick(1);
    EXPECT_EQ(counter(0), 0u);
    EXPECT_TRUE(i_stat & (1u << IRQ_TMR0));
    EXPECT_TRUE(mode_peek(0) & TIMER_MODE_REACHED_TARGET);
    EXPECT_TRUE(mode_peek(0) & TIMER_MODE_NO_IRQ);   // pulse: back to inactive at once

    // Without the reset bit the counter runs past the target; the next hit is a full turn away.
    timers_reset();
    i_stat = 0;
    arm(0, 0x50, 0x100, 0xFF);
    timers_tick(1);
    EXPECT_EQ(counter(0), 0x100u);
    EXPECT_EQ(irq_count(0) > 0, true);
    EXPECT_EQ(timers_next_event(0xFF), 0x10000u);
    timers_tick(5);
    EXPECT_EQ(counter(0), 0x105u);
}

TEST_F(TimersTest, WrapInterrupt) {
    arm(1, 0x60, 0x10, 0xFFF0);   // IRQ at wrap, repeat
    EXPECT_EQ(timers_next_event(0xFF), 0x10u);
    timers_tick(0x0F);
    EXPECT_EQ(i_stat, 0u);
    timers_tick(1);
    EXPECT_EQ(i_stat, 1u << IRQ_TMR1);
    EXPECT_EQ(counter(1), 0u);
    const uint32_t m = timers_reg_read(reg(1, 4));
    EXPECT_TRUE(m & TIMER_MODE_REACHED_WRAP);
}

TEST_F(TimersTest, OneShotFiresOnce) {
    arm(2, 0x18, 0x20, 0);   // reset + IRQ at target, one-shot
    timers_tick(0x20);
    EXPECT_EQ(i_stat, 1u << IRQ_TMR2);
    EXPECT_EQ(mode_peek(2) & 0x70, 0u);   // bits 4..6 cleared
    i_stat = 0;
    (void)timers_reg_read(reg(2, 4));
    timers_tick(0x20);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_TRUE(timers_reg_read(reg(2, 4)) & TIMER_MODE_REACHED_TARGET);   // still reports the hit
    EXPECT_EQ(timers_next_event(0xFF), 0xFFFFFFFFu);                        // nothing armed any more
}

TEST_F(TimersTest, ToggleModeRaisesEverySecondCondition) {
    arm(0, 0xD8, 4, 0);   // toggle, repeat, IRQ at target, reset
    struct Step { bool raised; bool bit10; };
    const Step steps[] = {{true, false}, {false, true}, {true, false}, {false, true}};
    for (const Step& s : steps) {
        i_stat = 0;
        timers_tick(4);
        EXPECT_EQ((i_stat & (1u << IRQ_TMR0)) != 0, s.raised);
        EXPECT_EQ((mode_peek(0) & TIMER_MODE_NO_IRQ) != 0, s.bit10);
    }
}

TEST_F(TimersTest, RegisterSemantics) {
    arm(0, 0x08, 0x10, 0);
    timers_tick(0x10);
    const uint32_t m1 = timers_reg_read(reg(0, 4));
    EXPECT_TRUE(m1 & TIMER_MODE_REACHED_TARGET);
    EXPECT_FALSE(timers_reg_read(reg(0, 4)) & TIMER_MODE_REACHED_TARGET);   // read once

    timers_tick(5);
    timers_reg_write(reg(0, 8), 0x30);   // the target does not restart the counter
    EXPECT_EQ(counter(0), 5u);
    EXPECT_EQ(timers_reg_read(reg(0, 8)), 0x30u);
    timers_reg_write(reg(0, 4), 0x3FF & ~0x400u);   // the mode does, and sets bit 10
    EXPECT_EQ(counter(0), 0u);
    EXPECT_EQ(timers_reg_read(reg(0, 4)), 0x3FFu | 0x400u);

    EXPECT_EQ(timers_reg_read(reg(0, 0xC)), 0u);
    EXPECT_EQ(timers_reg_read(0x1F801130), 0u);
    timers_reg_write(reg(1, 0), 0x12345);
    EXPECT_EQ(counter(1), 0x2345u);

    // Through the I/O dispatch: a byte write to a mode register reads it first, so it clears
    // the reached bits; 16-bit accesses to the upper halves answer nothing.
    arm(2, 0x08, 4, 0);
    timers_tick(4);
    io_write8_dispatch(reg(2, 5), 0x00);
    EXPECT_FALSE(mode_peek(2) & TIMER_MODE_REACHED_TARGET);
    EXPECT_EQ(io_read16_dispatch(reg(2, 2)), 0u);
}

TEST_F(TimersTest, NextEventHonoursMaskAndEnables) {
    arm(0, 0x58, 100, 0);            // armed
    arm(1, 0x08, 10, 0);             // no interrupt condition: never limits
    arm(2, 0x258, 3, 0);             // /8, target 3 -> 24 cycles
    EXPECT_EQ(timers_next_event(0xFF), 24u);
    EXPECT_EQ(timers_next_event(0x10), 100u);   // only counter 0's line
    EXPECT_EQ(timers_next_event(0x20), 0xFFFFFFFFu);
    EXPECT_EQ(timers_next_event(0x0F), 0xFFFFFFFFu);
    timers_tick(5);                  // counter 2: remainder 5 of its first tick
    EXPECT_EQ(timers_next_event(0x40), 19u);
    // The counter sitting on its target is a full turn away.
    timers_reset();
    arm(0, 0x50, 7, 7);
    EXPECT_EQ(timers_next_event(0xFF), 0x10000u);
}

// The bulk stepper (straight to target or wrap, whole turns skipped when nothing can fire)
// must agree with stepping one cycle at a time.
TEST_F(TimersTest, BulkSteppingMatchesSingleCycles) {
    std::mt19937 rng(1234);
    const uint32_t modes[] = {0x000, 0x008, 0x018, 0x058, 0x028, 0x068, 0x0D8, 0x078, 0x108, 0x208, 0x258};
    for (int round = 0; round < 60; ++round) {
        const uint32_t n = rng() % 3;
        const uint32_t mode = modes[rng() % (sizeof modes / sizeof modes[0])];
        const uint32_t target = (round % 3 == 0) ? rng() % 8 : rng() % 0x10000;
        const uint32_t start = rng() % 0x10000;
        const uint32_t cycles = rng() % 100000;
        timers_reset();
        i_stat = 0;
        arm(n, mode, target, start);
        uint8_t before[TIMERS_STATE_SIZE];
        timers_state_save(before);
        const uint64_t c0 = irq_count(n);
        timers_tick(cycles);
        uint8_t bulk[TIMERS_STATE_SIZE];
        timers_state_save(bulk);
        const uint64_t bulk_irqs = irq_count(n) - c0;
        const uint32_t bulk_istat = i_stat;

        timers_state_load(before);
        i_stat = 0;
        const uint64_t c1 = irq_count(n);
        for (uint32_t i = 0; i < cycles; ++i) timers_tick(1);
        uint8_t single[TIMERS_STATE_SIZE];
        timers_state_save(single);
        EXPECT_EQ(std::memcmp(bulk, single, TIMERS_STATE_SIZE), 0)
            << "counter " << n << " mode " << std::hex << mode << " target " << target << " start " << start
            << std::dec << " cycles " << cycles;
        EXPECT_EQ(irq_count(n) - c1, bulk_irqs) << "mode " << std::hex << mode;
        EXPECT_EQ(i_stat, bulk_istat);
    }
}

TEST_F(TimersTest, StateRoundTrip) {
    arm(0, 0x158, 0x1234, 0x100);
    arm(2, 0x2D8, 9, 3);
    timers_tick(1003);
    uint8_t a[TIMERS_STATE_SIZE];
    timers_state_save(a);
    timers_reset();
    timers_state_load(a);
    uint8_t b[TIMERS_STATE_SIZE];
    timers_state_save(b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    // Layout: counters (u16 x3) first, then modes.
    uint16_t c[3], tg[3];
    uint32_t m[3], tb[3], r[3];
    timers_state_get(c, m, tg, tb, r);
    EXPECT_EQ(uint32_t(a[0] | a[1] << 8), c[0]);
    EXPECT_EQ(uint32_t(a[6] | a[7] << 8), m[0] & 0xFFFF);
    EXPECT_EQ(r[0], 1003u % 5);
}

// A blob that passes the size check but holds a prescaler remainder no running counter can
// have (at or beyond its source's divisor), mode bits outside the register or a toggle that is
// not 0 or 1 is refused with a message, and nothing changes. A remainder of 0xFFFFFFF8 on the
// clock / 8 source would otherwise make one tick walk half a billion interrupt steps.
TEST_F(TimersTest, StateBlobRefusesImpossibleValues) {
    arm(0, 0x100, 0, 0);   // dot clock
    arm(1, 0x100, 0, 0);   // horizontal blank
    arm(2, 0x270, 8, 0);   // clock / 8, repeated interrupts at target 8
    timers_tick(3);
    uint8_t good[TIMERS_STATE_SIZE];
    timers_state_save(good);
    struct Case { const char* name; uint32_t offset; uint32_t value; bool ok; };
    const Case cases[] = {
        {"saved as is", 44, 3, true},
        {"clock / 8 remainder 7", 44, 7, true},
        {"clock / 8 remainder 8", 44, 8, false},
        {"clock / 8 remainder 0xFFFFFFF8", 44, 0xFFFFFFF8, false},
        {"dot clock remainder 4", 36, 4, true},
        {"dot clock remainder 5", 36, 5, false},
        {"hblank remainder 2156", 40, 2156, true},
        {"hblank remainder 0x10000", 40, 0x10000, false},
        {"mode bit 13", 6, 0x2100, false},
        {"toggle 2", 24, 2, false},
    };
    for (const Case& c : cases) {
        uint8_t blob[TIMERS_STATE_SIZE];
        std::memcpy(blob, good, sizeof blob);
        mem_write_le32(blob + c.offset, c.value);
        timers_reset();
        uint8_t before[TIMERS_STATE_SIZE];
        timers_state_save(before);
        testing::internal::CaptureStderr();
        EXPECT_EQ(timers_state_load(blob), c.ok ? 1 : 0) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        uint8_t after[TIMERS_STATE_SIZE];
        timers_state_save(after);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(after, blob, sizeof blob), 0) << c.name;
        } else {
            EXPECT_EQ(std::memcmp(after, before, sizeof before), 0) << c.name << ": a refused blob changes nothing";
            EXPECT_NE(err.find("root counter state refused"), std::string::npos) << c.name << ": " << err;
        }
    }
    // The system clock source has no prescaler: a remainder there would pin the next event to now.
    uint8_t blob[TIMERS_STATE_SIZE];
    std::memcpy(blob, good, sizeof blob);
    mem_write_le32(blob + 14, 0x10);   // counter 2: system clock, interrupt at target
    mem_write_le32(blob + 44, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(timers_state_load(blob), 0);
    testing::internal::GetCapturedStderr();
}

// A timer interrupt reaches I_STAT at exactly the cycle the counter hits its target when the
// scheduler drives the counters.
TEST_F(TimersTest, InterruptLandsOnTimeThroughTheScheduler) {
    io_write32_dispatch(0x1F801074, 1u << IRQ_TMR1);
    io_write32_dispatch(reg(1, 8), 1000);
    io_write32_dispatch(reg(1, 4), 0x58);
    const uint64_t t0 = psx_cycle_count;
    scheduler_add_cycles(999);
    scheduler_sync();
    EXPECT_EQ(i_stat & (1u << IRQ_TMR1), 0u) << "at cycle " << psx_cycle_count - t0;
    scheduler_add_cycles(1);
    scheduler_sync();
    EXPECT_TRUE(i_stat & (1u << IRQ_TMR1));
    EXPECT_EQ(io_read32_dispatch(reg(1, 0)), 0u);
    EXPECT_EQ(cycles_to_next_event() <= 1000u, true);
}

TEST_F(TimersTest, CoarseFrameStepper) {
    arm(1, 0x108, 0, 0);
    arm(2, 0x208, 0, 0);
    timers_tick_frame(800);
    EXPECT_EQ(counter(1), 263u);
    EXPECT_EQ(counter(2), 100u);
}

}  // namespace
