// The GPU timeline: held window, pause, kind names, and pushes from two threads at once.
#include "runtime/trace/gpu_timeline.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(GpuTimeline, KeepsTheNewestRecordsAndStopsWhilePaused) {
    gpu_timeline_reset();
    for (uint32_t i = 0; i < GPU_TIMELINE_CAPACITY + 5; ++i) gpu_timeline_push(9, i, ~i);
    EXPECT_EQ(gpu_timeline_count(), GPU_TIMELINE_CAPACITY + 5u);
    GpuTimelineEvent e{};
    EXPECT_EQ(gpu_timeline_get(4, &e), 0) << "overwritten";
    ASSERT_EQ(gpu_timeline_get(5, &e), 1);
    EXPECT_EQ(e.a, 5u);
    EXPECT_EQ(e.kind, 9);
    EXPECT_EQ(gpu_timeline_get(GPU_TIMELINE_CAPACITY + 5, &e), 0) << "not pushed yet";
    gpu_timeline_set_paused(1);
    gpu_timeline_push(1, 0, 0);
    EXPECT_EQ(gpu_timeline_count(), GPU_TIMELINE_CAPACITY + 5u);
    gpu_timeline_reset();
}

TEST(GpuTimeline, KindNames) {
    const char* names[] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start", "ll_end",
                           "present", "present_skip", "disp_capture", "fill", "?"};
    for (uint32_t k = 0; k <= 10; ++k) EXPECT_STREQ(gpu_timeline_kind_name(k), names[k]) << k;
}

TEST(GpuTimeline, TwoWritersEachGetTheirOwnSlots) {
    gpu_timeline_reset();
    auto writer = [](uint32_t tag) {
        for (uint32_t i = 0; i < 100000; ++i) gpu_timeline_push(tag, i, i ^ (tag << 24));
    };
    std::thread a(writer, 2), b(writer, 3);
    a.join();
    b.join();
    EXPECT_EQ(gpu_timeline_count(), 200000u);
    const uint64_t total = gpu_timeline_count();
    for (uint64_t seq = total - GPU_TIMELINE_CAPACITY; seq < total; ++seq) {
        GpuTimelineEvent e{};
        ASSERT_EQ(gpu_timeline_get(seq, &e), 1);
        ASSERT_TRUE(e.kind == 2 || e.kind == 3) << seq;
        ASSERT_EQ(e.b, e.a ^ (uint32_t(e.kind) << 24)) << "torn record at " << seq;
    }
    gpu_timeline_reset();
}

}  // namespace
