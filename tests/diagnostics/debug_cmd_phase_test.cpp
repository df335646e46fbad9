// The phase commands' arithmetic over sampler buckets and hot tables made here: which buckets a
// window counts, and the ranking of hot addresses.
#include <gtest/gtest.h>

#include "diagnostics/debug_cmd_profile.h"

namespace {

PhaseBucket buckets[PHASE_BUCKETS];
PhaseBucket bucket_at(uint32_t index) { return buckets[index & (PHASE_BUCKETS - 1)]; }

void stamp(uint64_t second, uint32_t samples, uint32_t interp, uint32_t gpu) {
    buckets[second & (PHASE_BUCKETS - 1)] = PhaseBucket{second, samples, interp, 0, 0, gpu, 1};
}

TEST(PhaseCommands, AWindowCountsOnlyBucketsOfItsOwnSeconds) {
    for (PhaseBucket& b : buckets) b = PhaseBucket{};
    stamp(1000, 500, 500, 0);   // the current second: never counted
    stamp(999, 100, 40, 10);
    stamp(998, 200, 50, 20);
    stamp(997 - 64, 900, 900, 0);   // the slot of second 997, stamped 64 seconds earlier
    struct Case {
        uint64_t now;
        int window;
        uint32_t samples, interp, gpu, exc;
    };
    const Case cases[] = {
        {1000, 1, 100, 40, 10, 1},
        {1000, 2, 300, 90, 30, 2},
        {1000, 3, 300, 90, 30, 2},      // second 997's slot is stale
        {1000 + 70, 62, 0, 0, 0, 0},    // an idle gap longer than the ring: all stale
        {1, 10, 0, 0, 0, 0},            // second 0 only, empty
    };
    for (const Case& c : cases) {
        const PhaseBucket w = phase_window_sum(c.now, c.window, bucket_at);
        EXPECT_EQ(w.samples, c.samples) << c.now << " " << c.window;
        EXPECT_EQ(w.interp, c.interp) << c.now << " " << c.window;
        EXPECT_EQ(w.gpu, c.gpu) << c.now << " " << c.window;
        EXPECT_EQ(w.exc, c.exc) << c.now << " " << c.window;
    }
}

TEST(PhaseCommands, HotAddressesRankByCountAndKeepSlotOrderOnTies) {
    const PhaseHotSlot slots[] = {{0, 0}, {0x80010000, 5}, {0x80020000, 9}, {0, 0}, {0x80030000, 5}, {0x80040000, 1}};
    const std::vector<uint32_t> order = phase_hot_order(slots, 6);
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 1, 4, 5}));
    EXPECT_TRUE(phase_hot_order(nullptr, 6).empty());
}

}  // namespace
