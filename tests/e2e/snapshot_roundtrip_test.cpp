// The demo ROM's machine saved after some frames, loaded into a freshly powered-on machine and
// saved again gives the same bytes: every section survives a reload exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/savestate/snapshot_loader.h"
#include "runtime/savestate/snapshot_writer.h"

namespace {

constexpr uint32_t ENTRY = 0x80010000;

std::vector<uint8_t> take(int raw) {
    uint8_t* data = nullptr;
    size_t len = 0;
    const int ok = raw ? snapshot_write_raw_blob(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, &data, &len)
                       : snapshot_write_blob(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, &data, &len);
    EXPECT_EQ(ok, 1);
    // The blob belongs to the caller and is released with free, so it is copied into a vector
    // first.
    std::vector<uint8_t> out(data, data + len);
    std::free(data);
    return out;
}

// Index of the first differing byte, for the failure message.
size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Equal inputs give their size, and a prefix gives the shorter length: sizes 3 and 5 with the
    // same start give 3.
    return i;
}

TEST(SnapshotRoundTrip, DemoRomReloadsByteIdenticalWithTwoAndEightMegabytes) {
    for (bool ram_8mb : {false, true}) {
        for (int raw : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (ram_8mb ? "8 MB" : "2 MB") << (raw ? " raw" : " compressed"));
            rom_demo_power_on(false, ram_8mb);
            rom_demo_run(12);
            // Shows that the guest got past its boot, so the save holds more than power-on state.
            ASSERT_GT(rom_demo_word(ROM_FRAME_COUNT), 0u);
            const std::vector<uint8_t> first = take(raw);
            ASSERT_GT(first.size(), 36u);

            // Powered on again with the same RAM size, so the second save has to get the demo's
            // progress from the blob and not from the first run.
            rom_demo_power_on(false, ram_8mb);
            ASSERT_EQ(snapshot_load(first.data(), first.size(), SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, &g_cpu), 1);
            // Belongs to the restore and must come before the second save, which is compared with
            // a machine that never stopped.
            scheduler_reset_after_load(&g_cpu);
            const std::vector<uint8_t> second = take(raw);
            ASSERT_EQ(first.size(), second.size());
            // Comparing to a bool keeps the failure message to one index instead of printing both
            // blobs.
            EXPECT_TRUE(first == second) << "first difference at byte " << first_difference(first, second);
        }
    }
}

}  // namespace
