// Idle skip on assembled busy-wait loops run by the interpreter: the detector's confirmations,
// the jump to the event horizon, the countdown register, the resets by stores and I/O, the
// limits, the switch, and the same guest outcome with the skip on and off.
#include "runtime/core/idle_skip.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "clock_testlib.h"
#include "interp_testlib.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/idle_skip_poll.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"

namespace {

constexpr uint32_t FLAG_HEAD = 0x80010004;
constexpr uint32_t COUNTDOWN_HEAD = 0x80010080;
constexpr uint32_t STORE_HEAD = 0x80010104;
constexpr uint32_t IO_HEAD = 0x80010188;
constexpr uint32_t PERIOD = 20;
enum { T0 = 8, T1 = 9, T3 = 11 };

struct IdleSkipTest : ::testing::Test {
    void SetUp() override {
        unsetenv("PSX_IDLE_SKIP");
        interp_test_power_on();
        fakes.logging = false;
        idle_skip_reset();
        idle_skip_set_enabled(true);
        ASSERT_FALSE(guest_file("idle_loops.bin").empty()) << "fixture missing";
        load_guest("idle_loops.bin", 0x10000);
        g_cpu.gpr[T1] = 0x80020000;
        g_cpu.gpr[T3] = 0x1F800000;
    }
    void TearDown() override {
        unsetenv("PSX_IDLE_SKIP");
        idle_skip_reset();
    }
};

// The next device event (VBlank) `cycles` from now.
void vblank_in(uint32_t cycles) {
    scheduler_sync();
    fakes.dev[FAKE_VBLANK].countdown = cycles;
    scheduler_sync();
}

// One iteration of the loop at head: the interpreter runs it and stops back at the head right
// after the interrupt check of its branch (one idle-skip visit). Returns the cycles it took.
uint64_t iterate(uint32_t head) {
    const uint64_t before = cycles_now();
    dispatch_dynamic(&g_cpu, head, head);
    return cycles_now() - before;
}

TEST_F(IdleSkipTest, RamFlagLoopSkipsToTheEventOnTheSixthVisit) {
    vblank_in(200000);
    iterate(FLAG_HEAD);   // the first visit (with the instruction-cache misses of a first run)
    for (int visit = 2; visit <= 5; ++visit) {
        EXPECT_EQ(iterate(FLAG_HEAD), PERIOD) << "visit " << visit;
        EXPECT_EQ(idle_skip_stats().idle_skips, 0u) << "visit " << visit;
    }
    vblank_in(100000 + PERIOD);   // 100,000 cycles away at the sixth visit's check
    EXPECT_EQ(iterate(FLAG_HEAD), PERIOD + 100000);
    const IdleSkipStats s = idle_skip_stats();
    EXPECT_EQ(s.idle_skips, 1u);
    EXPECT_EQ(s.idle_cycles_skipped, 100000u);
    EXPECT_EQ(s.last_skip_pc, FLAG_HEAD);
    EXPECT_EQ(s.last_skip_period, PERIOD);
    EXPECT_EQ(g_cpu.gpr[T0], 0u);
}

TEST_F(IdleSkipTest, CountdownLoopSkipsButLeavesItsRegisterAtOne) {
    vblank_in(100000 + 6 * PERIOD);
    g_cpu.gpr[T0] = 11;   // 5 at the sixth visit
    iterate(COUNTDOWN_HEAD);
    for (int visit = 2; visit <= 5; ++visit) EXPECT_EQ(iterate(COUNTDOWN_HEAD), PERIOD) << "visit " << visit;
    EXPECT_EQ(g_cpu.gpr[T0], 6u);
    EXPECT_EQ(iterate(COUNTDOWN_HEAD), PERIOD + 80);
    EXPECT_EQ(idle_skip_stats().idle_cycles_skipped, 80u);
    EXPECT_EQ(g_cpu.gpr[T0], 1u) << "the guest's own loop still ends it";
}

TEST_F(IdleSkipTest, StoresAndIoBetweenVisitsNeverSkip) {
    for (uint32_t head : {STORE_HEAD, IO_HEAD}) {
        idle_skip_reset();
        idle_skip_set_enabled(true);
        vblank_in(100000);
        for (int visit = 1; visit <= 20; ++visit) iterate(head);
        EXPECT_EQ(idle_skip_stats().idle_skips, 0u) << std::hex << head;
    }
}

TEST_F(IdleSkipTest, StateLoadForgetsTheLoop) {
    vblank_in(100000);
    for (int visit = 1; visit <= 5; ++visit) iterate(FLAG_HEAD);
    scheduler_reset_after_load(nullptr);
    for (int visit = 1; visit <= 5; ++visit) iterate(FLAG_HEAD);
    EXPECT_EQ(idle_skip_stats().idle_skips, 0u) << "the pattern is built again from the first sight";
    iterate(FLAG_HEAD);
    EXPECT_EQ(idle_skip_stats().idle_skips, 1u);
}

TEST_F(IdleSkipTest, SwitchNeedsAOneAndStartUpOverridesIt) {
    struct Case { const char* env; int start_up; bool on; };
    const Case cases[] = {
        {nullptr, -1, false}, {"1", -1, true}, {"10", -1, true}, {"yes", -1, false}, {"0", -1, false},
        {"yes", 1, true}, {"1", 0, false},
    };
    for (const Case& c : cases) {
        if (c.env) setenv("PSX_IDLE_SKIP", c.env, 1);
        else unsetenv("PSX_IDLE_SKIP");
        idle_skip_reset();
        if (c.start_up >= 0) idle_skip_set_enabled(c.start_up != 0);
        EXPECT_EQ(idle_skip_env(), c.on) << (c.env ? c.env : "unset") << " " << c.start_up;
        g_cpu.gpr[T0] = 0;
        vblank_in(100000);
        for (int visit = 1; visit <= 6; ++visit) iterate(FLAG_HEAD);
        EXPECT_EQ(idle_skip_stats().idle_skips, c.on ? 1u : 0u) << (c.env ? c.env : "unset");
    }
}

// The limits, on the detector directly: visits every `period` cycles with the horizon `horizon`
// cycles ahead of the sixth.
TEST_F(IdleSkipTest, LongPeriodsAndFarHorizonsAreNotSkipped) {
    struct Case { uint32_t period, horizon; uint64_t skipped; };
    const Case cases[] = {
        {10, 2000000, 0},         // 2,000,000 cycles exceed one skip's bound
        {10, 1200000, 1200000},   // exactly the bound
        {0x8000, 0x100000, 0x100000},
        {0x8001, 0x100000, 0},    // a period above 0x8000 never skips
        {20, 20, 0},              // the event comes within one iteration
    };
    for (const Case& c : cases) {
        idle_skip_reset();
        idle_skip_set_enabled(true);
        vblank_in(0xFFFFFFF0u);
        for (int visit = 1; visit <= 6; ++visit) {
            charge_cycles_now(c.period);
            if (visit == 6) vblank_in(c.horizon);
            flush_deferred_cycles();
            idle_skip_check(&g_cpu, FLAG_HEAD);
        }
        EXPECT_EQ(idle_skip_stats().idle_cycles_skipped, c.skipped) << c.period << " " << c.horizon;
    }
}

// The whole program with interrupts on: the loop waits for the flag the VBlank handler sets.
// With the skip on and off the handler runs once, RAM ends the same, and the program ends
// within one loop period of the same cycle.
TEST_F(IdleSkipTest, LoopProgramReachesItsVblankHandlerTheSameWayWithSkipOnAndOff) {
    ASSERT_FALSE(guest_file("vblank_flag_handler.bin").empty()) << "fixture missing";
    struct Outcome {
        std::vector<uint32_t> ram;
        uint64_t end;
        uint64_t skips;
    };
    auto run = [](bool skip) {
        interp_test_power_on();
        fakes.logging = false;
        idle_skip_reset();
        idle_skip_set_enabled(skip);
        load_guest("idle_loops.bin", 0x10000);
        load_guest("vblank_flag_handler.bin", 0x80);
        scheduler_device_ops.vblank_advance = [](uint32_t n) {
            const uint32_t before = fakes.dev[FAKE_VBLANK].events;
            fakes.dev[FAKE_VBLANK].tick(n);
            if (fakes.dev[FAKE_VBLANK].events != before) i_stat |= 1;
        };
        i_mask = 1;
        g_cpu.cop0[COP0_SR] = 0x401;
        vblank_in(100000);
        run_guest(0x80010000);
        Outcome o;
        for (uint32_t a = 0x80020000; a < 0x80020110; a += 4) o.ram.push_back(ram_word(a));
        o.end = cycles_now();
        o.skips = idle_skip_stats().idle_skips;
        return o;
    };
    const Outcome off = run(false), on = run(true);
    scheduler_device_ops_default();
    EXPECT_EQ(off.skips, 0u);
    EXPECT_GE(on.skips, 1u);
    EXPECT_EQ(ram_word(0x80020100), 1u) << "the handler ran once";
    EXPECT_EQ(ram_word(0x80020104), FLAG_HEAD) << "EPC: the loop head";
    EXPECT_EQ(ram_word(0x80020008), 0x600Du) << "the program ran to its end";
    EXPECT_EQ(on.ram, off.ram);
    const uint64_t diff = on.end > off.end ? on.end - off.end : off.end - on.end;
    EXPECT_LE(diff, PERIOD) << "off " << off.end << " on " << on.end;
}

}  // namespace
