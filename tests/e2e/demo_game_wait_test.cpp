// The demo game waits the way a game usually does: interrupts on only while it waits, the wait a
// loop on a count its own handler keeps in RAM. The runtime's idle skip must recognise that loop
// (one branch a pass, nothing stored, no I/O) and jump over it, and a run with the skip on must
// leave the game exactly where a run with it off does.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "demo_game_testlib.h"
#include "rom_demo_testlib.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/scheduler.h"

namespace {

constexpr uint32_t FRAMES = 240;   // the disc boot, the title picture and two seconds of the scene
constexpr uint32_t EXE_TEXT_LO = 0x80010000;
constexpr uint32_t STATUS_WORDS = 16;

struct RunResult {
    std::array<uint32_t, STATUS_WORDS> status{};
    IdleSkipStats idle{};
    uint64_t cycles = 0;
};

RunResult boot_and_run(bool idle_skip) {
    idle_skip_reset();
    rom_demo_power_on(false, false, GUEST_DIR "/demo.cue");
    idle_skip_set_enabled(idle_skip);
    rom_demo_run(FRAMES);
    RunResult r;
    for (uint32_t i = 0; i < STATUS_WORDS; ++i) r.status[i] = demo_status(4 * i);
    r.idle = idle_skip_stats();
    r.cycles = psx_cycle_count;
    idle_skip_reset();
    return r;
}

TEST(DemoGameWaits, IdleSkipJumpsOverTheWaitsAndChangesNothingTheGameDoes) {
    const RunResult off = boot_and_run(false);
    const RunResult on = boot_and_run(true);
    ASSERT_EQ(off.status[DEMO_MAGIC / 4], DEMO_STATUS_MAGIC);
    EXPECT_EQ(off.status[DEMO_ERROR / 4], 0u);
    EXPECT_GT(off.status[DEMO_FRAME / 4], 150u);
    EXPECT_EQ(off.idle.idle_skips, 0u);

    // About one skip per frame the game draws (the VBlank wait), more while it loads (cd_wait).
    EXPECT_GE(on.idle.idle_skips, uint64_t(off.status[DEMO_FRAME / 4])) << "the wait loop was not recognised";
    // Most of a frame is spent waiting: at least half the guest time was jumped over.
    EXPECT_GT(on.idle.idle_cycles_skipped, on.cycles / 2);
    // The last skip was a wait of the game's own code, not the ROM's.
    EXPECT_GE(on.idle.last_skip_pc, EXE_TEXT_LO);
    EXPECT_LT(on.idle.last_skip_pc, 0x80000000u + DEMO_STATUS_OFFSET);

    for (uint32_t i = 0; i < STATUS_WORDS; ++i)
        EXPECT_EQ(on.status[i], off.status[i]) << "status word at +0x" << std::hex << 4 * i;
}

}  // namespace
