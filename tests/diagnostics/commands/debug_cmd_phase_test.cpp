// The phase commands' ranking of hot addresses.
#include <gtest/gtest.h>

#include "diagnostics/commands/debug_cmd_profile.h"

namespace {

TEST(PhaseCommands, HotAddressesRankByCountAndKeepSlotOrderOnTies) {
    static HotTable table{};
    const uint32_t keys[] = {0, 0x80010000, 0x80020000, 0, 0x80030000, 0x80040000};
    const uint64_t counts[] = {0, 5, 9, 0, 5, 1};
    for (int i = 0; i < 6; i++) {
        table.key[i] = keys[i];
        table.count[i] = counts[i];
    }
    // Slot 2 leads with count 9, slots 1 and 4 tie on 5 and stay in slot order, slot 5 ends with
    // 1. Slots with key 0, such as 0 and 3, are left out.
    EXPECT_EQ(phase_hot_order(table), (std::vector<uint32_t>{2, 1, 4, 5}));
    static const HotTable empty{};
    EXPECT_TRUE(phase_hot_order(empty).empty());
}

}  // namespace
