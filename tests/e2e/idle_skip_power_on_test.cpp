// Idle skip across power-ons in one process: the ROM demo's wait for the next VBlank is skipped,
// and a second power-on starts with no skips counted and no loop remembered, the switch as
// start-up set it.
#include <gtest/gtest.h>

#include "rom_demo_testlib.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/idle_skip.h"

namespace {

TEST(IdleSkipPowerOn, APowerOnClearsTheStatisticsAndKeepsTheSwitch) {
    idle_skip_reset();
    idle_skip_set_enabled(true);
    rom_demo_power_on(false);
    rom_demo_run(10);
    const IdleSkipStats first = idle_skip_stats();
    ASSERT_GT(first.idle_skips, 0u) << "the ROM's VBlank wait was not skipped";

    rom_demo_power_on(false);
    const IdleSkipStats cleared = idle_skip_stats();
    EXPECT_EQ(cleared.idle_skips, 0u);
    EXPECT_EQ(cleared.idle_cycles_skipped, 0u);
    EXPECT_EQ(cleared.last_skip_pc, 0u);
    EXPECT_EQ(cleared.last_skip_period, 0u);
    EXPECT_TRUE(idle_skip_enabled()) << "start-up's choice outlives the power-on";

    rom_demo_run(10);
    EXPECT_EQ(idle_skip_stats().idle_skips, first.idle_skips) << "the same run counts the same skips again";
    idle_skip_reset();
}

}  // namespace
