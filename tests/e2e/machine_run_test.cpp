// The one power-on path and its run-until entry, on the demo ROM.
#include <gtest/gtest.h>

#include "rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/machine/machine.h"

namespace {

uint32_t frames_seen = 0;
void count_frame() { ++frames_seen; }

TEST(MachineRun, EachLimitEndsTheRunWhereItSays) {
    // Frames: exactly that many host frames, and a callback installed before is chained and kept.
    rom_demo_power_on(false);
    frames_seen = 0;
    gpu_set_present_callback(count_frame);
    MachineRunLimit by_frames;
    by_frames.frames = 5;
    MachineRunResult r = machine_run_until(by_frames);
    EXPECT_TRUE(r.limit_reached);
    EXPECT_EQ(r.frames, 5u);
    EXPECT_EQ(frames_seen, 5u);
    EXPECT_EQ(gpu_present_callback(), &count_frame);
    gpu_set_present_callback(nullptr);

    // Cycles: the run ends at the first catch-up at or past the count, well before a frame.
    rom_demo_power_on(false);
    MachineRunLimit by_cycles;
    by_cycles.cycles = 200000;
    r = machine_run_until(by_cycles);
    EXPECT_TRUE(r.limit_reached);
    EXPECT_GE(r.cycles, 200000u);
    EXPECT_LT(r.cycles, 200000u + 2 * SCHED_MAX_STEP);
    const uint32_t pc_seen = g_cpu.pc;

    // PC: the same machine stops no later than where that PC was seen.
    rom_demo_power_on(false);
    MachineRunLimit by_pc;
    by_pc.pc = pc_seen;
    by_pc.frames = 50;   // a bound in case the PC is never the resume PC at a catch-up
    r = machine_run_until(by_pc);
    EXPECT_TRUE(r.limit_reached);
    EXPECT_EQ(g_cpu.pc, pc_seen);
    EXPECT_LE(r.cycles, 200000u + 2 * SCHED_MAX_STEP);
}

}  // namespace
