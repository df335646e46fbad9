// Precise slices on the hand-written translated game functions: when a slice runs, where it
// stops and why, and where an interrupt that falls due inside a block is taken.
#include "runtime/core/precise_slices.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "clock_testlib.h"
#include "interp_testlib.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "translated_fixture.h"

namespace {

constexpr uint32_t RETURN_PC = 0x80001000;   // outside the game window: dispatchable
enum { V0 = 2, V1 = 3, RA = 31 };

void clear_env() {
    unsetenv("PSX_PRECISE_SLICE");
    unsetenv("PSX_PRECISE_MARGIN");
    unsetenv("PSX_PRECISE_ALWAYS");
}

// Each timer event raises the VBlank line (any line would do; the fakes raise none themselves).
void raising_vblank_fake() {
    scheduler_device_ops.vblank_advance = [](uint32_t n) {
        const uint32_t before = fakes.dev[FAKE_VBLANK].events;
        fakes.dev[FAKE_VBLANK].tick(n);
        if (fakes.dev[FAKE_VBLANK].events != before) i_stat |= 1;
    };
}

struct PreciseSliceTest : ::testing::Test {
    void SetUp() override {
        clear_env();
        dispatch_test_power_on();
        fakes.logging = false;
        precise_slices_reset();
        fixture_load_game_text();
        put_word(RETURN_PC & 0x1FFFFFFF, 0x00000008);   // jr zero: ends whatever runs there
        g_cpu.gpr[RA] = RETURN_PC;
    }
    void TearDown() override {
        clear_env();
        precise_slices_reset();
        scheduler_device_ops_default();
    }
    static void arm() {
        setenv("PSX_PRECISE_SLICE", "1", 1);
        precise_slice_env_init();
        ASSERT_TRUE(precise_slices_armed);
    }
};

// The next timer event `cycles` from now (nothing raises an interrupt).
void timer_event_in(uint32_t cycles) {
    scheduler_sync();
    fakes.dev[FAKE_TIMERS].countdown = cycles;
    scheduler_sync();
}

TEST_F(PreciseSliceTest, NotArmedAnswersZeroWithoutReadingTheEnvironment) {
    setenv("PSX_PRECISE_MARGIN", "100", 1);
    timer_event_in(50);
    EXPECT_EQ(precise_slice_check(&g_cpu, fx::GAME_A, 10, 0), 0);
    EXPECT_EQ(precise_slice_check(&g_cpu, fx::GAME_A, 10, 1), 0) << "not even when forced";
    EXPECT_EQ(slice_stats().slice_fired, 0u);
    // Had the unarmed calls read the margin, 100 would be cached and this block would slice.
    setenv("PSX_PRECISE_MARGIN", "0", 1);
    arm();
    timer_event_in(11);
    EXPECT_EQ(precise_slice_check(&g_cpu, fx::GAME_A, 10, 0), 0);
}

TEST_F(PreciseSliceTest, SliceRunsWhenTheNextEventFallsInsideTheBlock) {
    struct Case { const char* margin; uint32_t until; int32_t expect; };
    const Case cases[] = {
        {nullptr, 11, 0}, {nullptr, 10, 1}, {"-5", 11, 0}, {"5", 15, 1}, {"5", 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.margin ? c.margin : "unset") << " " << c.until);
        precise_slices_reset();
        if (c.margin) setenv("PSX_PRECISE_MARGIN", c.margin, 1);
        else unsetenv("PSX_PRECISE_MARGIN");
        arm();
        g_cpu.gpr[V0] = g_cpu.gpr[V1] = 0;
        g_cpu.gpr[RA] = RETURN_PC;
        timer_event_in(c.until);
        g_cpu.pc = 0;
        EXPECT_EQ(precise_slice_check(&g_cpu, fx::GAME_A, 10, 0), c.expect);
        if (c.expect == 0) {
            EXPECT_EQ(g_cpu.gpr[V0], 0u) << "nothing ran";
            continue;
        }
        // A and its fall-through into B, up to B's return.
        EXPECT_EQ(g_cpu.gpr[V0], 2u);
        EXPECT_EQ(g_cpu.gpr[V1], 1u);
        EXPECT_EQ(g_cpu.pc, RETURN_PC);
        const SliceStats& s = slice_stats();
        EXPECT_EQ(s.reason, uint32_t(SLICE_DISPATCHABLE));
        EXPECT_EQ(s.exit_pc, RETURN_PC);
        EXPECT_EQ(s.iter, 4u) << "B's row is passed by sequential flow (the jump runs with its delay slot)";
        EXPECT_EQ(s.want, 1u);
        EXPECT_EQ(s.slice_block, fx::GAME_A);
        EXPECT_EQ(s.slice_first_insn, 0x24420001u);
        EXPECT_EQ(slice_active, 0);
    }
}

TEST_F(PreciseSliceTest, InterruptDeliverableAtEntryIsTakenBeforeTheFirstInstruction) {
    load_guest("vblank_flag_handler.bin", 0x80);
    arm();
    i_stat = i_mask = 1;
    g_cpu.cop0[COP0_SR] = 0x401;
    timer_event_in(1000);
    EXPECT_EQ(precise_slice_check(&g_cpu, fx::GAME_A, 2, 0), 1);
    const SliceStats& s = slice_stats();
    EXPECT_EQ(s.slice_entry_deliverable, 1u);
    EXPECT_EQ(s.slice_committed, fx::GAME_A);
    EXPECT_EQ(s.slice_irq_taken, 1u);
    EXPECT_EQ(ram_word(0x80020104), fx::GAME_A) << "EPC";
    EXPECT_EQ(g_cpu.gpr[V0], 0u) << "no instruction of the block ran before the handler";
    EXPECT_EQ(g_cpu.pc, fx::GAME_A) << "back at the block's row: the dispatcher goes on";
}

// Game code A (2 instructions, falling through into B: 3 more, ending in jr ra) with the VBlank
// falling due during A's first instruction. With slices the handler returns into the middle of
// A, the slice runs on to B's row and the dispatcher runs B as translated code.
TEST_F(PreciseSliceTest, InterruptInsideTheBlockIsTakenThereWithSlicesAndAtTheEndWithout) {
    for (bool slices : {false, true}) {
        SCOPED_TRACE(slices ? "slices" : "no slices");
        SetUp();
        load_guest("vblank_flag_handler.bin", 0x80);
        raising_vblank_fake();
        if (slices) {
            setenv("PSX_PRECISE_ALWAYS", "1", 1);
            arm();
        }
        i_mask = 1;
        g_cpu.cop0[COP0_SR] = 0x401;
        scheduler_sync();
        fakes.dev[FAKE_VBLANK].countdown = 1;
        scheduler_sync();
        run_guest(fx::GAME_A);
        EXPECT_EQ(ram_word(0x80020100), 1u) << "the handler ran once";
        EXPECT_EQ(ram_word(0x80020104), slices ? fx::GAME_A + 4 : RETURN_PC) << "EPC";
        EXPECT_EQ(g_cpu.gpr[V0], 2u);
        EXPECT_EQ(g_cpu.gpr[V1], 1u);
        if (slices) {
            EXPECT_EQ(slice_stats().slice_committed, fx::GAME_A + 4);
        }
        TearDown();
    }
}

TEST_F(PreciseSliceTest, BailingInstructionEndsTheSliceThere) {
    constexpr uint32_t BLOCK = 0x11000;   // in the game window
    put_word(BLOCK, 0x24420001);          // addiu v0, v0, 1
    put_word(BLOCK + 4, 0xCC000000);      // LWC3: the interpreter bails
    arm();
    timer_event_in(1000);
    EXPECT_EQ(precise_slice_check(&g_cpu, BLOCK, 2, 1), 1);
    EXPECT_EQ(g_cpu.pc, BLOCK + 4);
    EXPECT_EQ(g_cpu.gpr[V0], 1u);
    EXPECT_EQ(slice_stats().reason, uint32_t(SLICE_BAILED));
    EXPECT_EQ(slice_stats().exit_pc, BLOCK + 4);
    EXPECT_FALSE(interp_bail);
}

}  // namespace
