// Launch timing scopes and their ring of the latest 256 events.
#include "runtime/trace/launch_timing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Ring {
    LaunchTimingRing* ring = launch_timing_ring_create();
    ~Ring() { launch_timing_ring_destroy(ring); }
};

TEST(LaunchTiming, TheRingKeepsTheLatest256Events) {
    Ring r;
    for (int i = 0; i < 257; ++i) {
        PerfScope s(LAUNCH_DISC_HASH, r.ring);
    }
    std::vector<LaunchTimingSample> out(300);
    std::vector<uint64_t> seqs(300);
    uint64_t total = 0, overwritten = 0;
    const size_t n = launch_timing_read(out.data(), seqs.data(), out.size(), &total, &overwritten, r.ring);
    ASSERT_EQ(n, 256u);
    EXPECT_EQ(total, 257u);
    EXPECT_EQ(overwritten, 1u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(seqs[i], i + 2) << i;                 // oldest first: 2 .. 257
        EXPECT_EQ(out[i].scope_id, i + 2) << i;
    }
    // A smaller request gets the latest ones.
    EXPECT_EQ(launch_timing_read(out.data(), seqs.data(), 3, &total, &overwritten, r.ring), 3u);
    EXPECT_EQ(seqs[0], 255u);
    EXPECT_EQ(seqs[2], 257u);
}

TEST(LaunchTiming, ParentsAreScopesOfTheSameThread) {
    Ring r;
    uint64_t outer_id = 0, inner_parent = 1, thread_parent = 1, after_parent = 1;
    {
        PerfScope outer(LAUNCH_RUNTIME_COMMIT, r.ring);
        outer_id = outer.sample.scope_id;
        {
            PerfScope inner(LAUNCH_RESOLVE, r.ring);
            inner_parent = inner.sample.parent_id;
        }
        std::thread t([&] {
            PerfScope worker(LAUNCH_OVERLAY_WORKER, r.ring);
            thread_parent = worker.sample.parent_id;
        });
        t.join();
        PerfScope after(LAUNCH_COMMIT, r.ring);   // the inner scope has ended: the outer is current again
        after_parent = after.sample.parent_id;
    }
    EXPECT_EQ(outer_id, 1u);
    EXPECT_EQ(inner_parent, outer_id);
    EXPECT_EQ(thread_parent, 0u);
    EXPECT_EQ(after_parent, outer_id);
    // A scope of another ring is no parent.
    Ring other;
    PerfScope outer(LAUNCH_COMMIT, r.ring);
    PerfScope foreign(LAUNCH_COMMIT, other.ring);
    EXPECT_EQ(foreign.sample.parent_id, 0u);
}

TEST(LaunchTiming, AStageLeftThroughAnErrorStillRecordsItsEventWithOk0) {
    Ring r;
    auto stage = [&](bool fail) {
        PerfScope s(LAUNCH_OVERLAY_JOIN, r.ring);
        if (fail) throw std::runtime_error("set-up failed");
        s.mark_ok();
    };
    stage(false);
    EXPECT_THROW(stage(true), std::runtime_error);
    LaunchTimingSample out[4];
    uint64_t total = 0;
    ASSERT_EQ(launch_timing_read(out, nullptr, 4, &total, nullptr, r.ring), 2u);
    EXPECT_EQ(out[0].ok, 1u);
    EXPECT_EQ(out[1].ok, 0u);
    EXPECT_EQ(out[1].stage, LAUNCH_OVERLAY_JOIN);
    EXPECT_STREQ(launch_stage_name(out[1].stage), "overlay_join");
    EXPECT_STREQ(launch_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(launch_stage_name(16), "unknown");
}

}  // namespace
