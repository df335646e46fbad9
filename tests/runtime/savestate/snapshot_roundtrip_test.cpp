// The demo ROM's machine saved after some frames, loaded into a freshly powered-on machine and
// saved again gives the same bytes: every section survives a reload exactly.
#include <gtest/gtest.h>

#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"
#include "e2e/rom_demo_testlib.h"
#include "snapshot_testlib.h"

namespace {

// Index of the first differing byte, for the failure message.
size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

TEST(SnapshotRoundTrip, DemoRomReloadsByteIdenticalWithTwoAndEightMegabytes) {
    for (bool ram_8mb : {false, true}) {
        for (bool raw : {false, true}) {
            SCOPED_TRACE(testing::Message() << (ram_8mb ? "8 MB" : "2 MB") << (raw ? " raw" : " compressed"));
            demo_machine(12, ram_8mb);
            ASSERT_GT(rom_demo_word(ROM_FRAME_COUNT), 0u);
            const std::vector<uint8_t> first = snapshot_of_machine(raw);

            rom_demo_power_on(false, ram_8mb);
            ASSERT_EQ(load_bytes(first), 1);
            scheduler_reset_after_load(&g_cpu);
            const std::vector<uint8_t> second = snapshot_of_machine(raw);
            ASSERT_EQ(first.size(), second.size());
            EXPECT_TRUE(first == second) << "first difference at byte " << first_difference(first, second);
        }
    }
}

}  // namespace
