// The phase sampling profiler driven by the tests' own clock: per-second buckets, hot tables,
// and that it starts at most once.
#include "diagnostics/phase_sampler.h"

#include <gtest/gtest.h>

#include "diagnostics/server/debug_server.h"
#include "platform/socket.h"

namespace {

// The live sampler thread (started by any server test in this program) stays out of the way.
struct PhaseSamplerTest : ::testing::Test {
    void SetUp() override {
        phase_sampler_hold(true);
        phase_sampler_reset();
    }
    void TearDown() override {
        phase_sampler_reset();
        phase_sampler_hold(false);
    }
};

TEST_F(PhaseSamplerTest, WindowsSumWholeSecondsAndForgetStaleBuckets) {
    phase_sampler_reset();
    const uint64_t t0 = 5000000;   // ms
    for (int i = 0; i < 10; ++i) phase_sample(t0 + uint64_t(i), 1, false, 0, 0);
    for (int i = 0; i < 5; ++i) phase_sample(t0 + 1000 + uint64_t(i), 3, true, 0, 0x80010000);
    for (int i = 0; i < 3; ++i) phase_sample(t0 + 1000 + uint64_t(i), 4, false, 0, 0);
    phase_sample(t0 + 1000, 7, false, 0, 0);
    const PhaseWindow w = phase_window(t0 + 2000, 2);
    EXPECT_EQ(w.samples, 19u);
    EXPECT_EQ(w.interp, 10u);
    EXPECT_EQ(w.stat, 5u);
    EXPECT_EQ(w.gpu, 3u);
    EXPECT_EQ(w.exc, 5u);
    EXPECT_EQ(w.other, 1u);
    EXPECT_EQ(phase_window(t0 + 2000, 1).samples, 9u) << "only the last whole second";
    EXPECT_EQ(phase_window(t0 + 1500, 1).samples, 10u) << "the current second is not counted";
    // Phase 4 has no total since start.
    EXPECT_EQ(phase_totals().samples, 19u);
    EXPECT_EQ(phase_totals().interp + phase_totals().stat + phase_totals().native, 15u);
    // After an idle gap longer than the ring, every bucket is stale.
    EXPECT_EQ(phase_window(t0 + 70000, 64).samples, 0u);
    phase_sampler_reset();
}

TEST_F(PhaseSamplerTest, HotTablesCountKeysAndDropWhenTheProbesAreFull) {
    phase_sampler_reset();
    static HotTable t;
    t = HotTable{};
    hot_table_count(t.key, t.count, &t.drops, 0);   // ignored
    const uint32_t key = 0x80010000;
    hot_table_count(t.key, t.count, &t.drops, key);
    hot_table_count(t.key, t.count, &t.drops, key);
    const uint32_t h = uint32_t((key / 4) * 2481u) & 0xFFF;
    EXPECT_EQ(t.key[h], key);
    EXPECT_EQ(t.count[h], 2u);
    // Fill the 16 probe slots of another key with other keys.
    const uint32_t other = 0x80020000;
    const uint32_t ho = uint32_t((other / 4) * 2481u) & 0xFFF;
    for (uint32_t i = 0; i < 16; ++i) t.key[(ho + i) & 0xFFF] = 0x90000000 + i * 4;
    hot_table_count(t.key, t.count, &t.drops, other);
    EXPECT_EQ(t.drops, 1u);
    for (uint32_t i = 0; i < HOT_TABLE_SLOTS; ++i) EXPECT_NE(t.key[i], other);
    // The sampler counts native keys in phase 2 and translated keys in phase 3.
    phase_sample(1000, 2, false, 0x80030000, 0x80040000);
    phase_sample(1000, 3, false, 0x80030000, 0x80040000);
    EXPECT_EQ(phase_hot_native().count[uint32_t((0x80030000u / 4) * 2481u) & 0xFFF], 1u);
    EXPECT_EQ(phase_hot_static().count[uint32_t((0x80040000u / 4) * 2481u) & 0xFFF], 1u);
    phase_sampler_reset();
}

TEST_F(PhaseSamplerTest, ASecondServerStartStartsNoSecondSampler) {
    for (int i = 0; i < 2; ++i) {
        const int port = socket_free_loopback_port();
        ASSERT_GT(port, 0);
        ::testing::internal::CaptureStdout();
        debug_server_start(port);
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(phase_sampler_running());
        EXPECT_EQ(debug_server_stop(), 0);
    }
    phase_sampler_start();
    EXPECT_EQ(phase_sampler_starts(), 1);
}

}  // namespace
