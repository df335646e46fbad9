// Boundary probe: watch list, per-frame summaries, the trip and the report; the dispatch
// counters' JSON.
#include "runtime/trace/xprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "json_check_testlib.h"
#include "runtime/core/callout.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"

namespace {

// The variables are removed before xprobe_reset because the environment is read again on the first
// use after a reset. The CPU context and cur_frame are globals that the crossings record, so they
// too start from known values.
struct XprobeTest : ::testing::Test {
    void SetUp() override {
        unsetenv("PSX_XPROBE_WATCH");
        unsetenv("PSX_XPROBE_FRAME_TRIP");
        unsetenv("PSX_XPROBE_STK_KB");
        unsetenv("PSX_XPROBE_WARMUP");
        xprobe_reset();
        cpu_context_init(&g_cpu);
        cur_frame = 0;
    }
    void TearDown() override { xprobe_reset(); }
};

// Not a pure read: making a report also pushes a summary of the current frame, so a second call in
// the same frame shows one more entry. The buffer is reused, but the returned string is a copy and
// outlives the next call.
std::string report() {
    static std::vector<char> buf(1 << 20);
    const size_t n = xprobe_report_json(buf.data(), buf.size());
    return std::string(buf.data(), n);
}

// Cuts out one list with its brackets, so an empty list gives "[]" and a missing key gives "". It
// ends at the first closing bracket, which suits entries that hold no nested list.
std::string list(const std::string& text, const std::string& key) {
    const size_t at = text.find("\"" + key + "\": [");
    if (at == std::string::npos) return "";
    const size_t open = text.find('[', at);
    return text.substr(open, text.find(']', open) - open + 1);
}

TEST_F(XprobeTest, WithoutWatchListCrossingsLeaveEveryRingEmpty) {
    // The last argument alternates between 0 and 1 so that both kinds of crossing are tried. With
    // no address to match, trip_frame keeps 4294967295, the largest 32-bit value.
    for (int i = 0; i < 50; ++i) xprobe_boundary_crossing(&g_cpu, 0x8001A954, 0x1234, i & 1);
    const std::string text = report();
    EXPECT_EQ(json_error(text), "") << text;
    EXPECT_NE(text.find("\"trip_frame\": 4294967295"), std::string::npos);
    EXPECT_EQ(list(text, "watched"), "[]");
    EXPECT_EQ(list(text, "summary"), "[]");
    EXPECT_EQ(list(text, "detail"), "[]");
}

TEST_F(XprobeTest, WatchListParsesAnyBaseKeepsPhysicalAddressesAndAtMost32) {
    xprobe_watch_set("0x8001A954, 0xA0001000;\t4096 010 junk 0x80000020");
    // Comma, semicolon, tab and space all separate. 0xA0001000 and 4096 both end up as physical
    // 0x1000 and still fill two places, so duplicates count towards the total.
    ASSERT_EQ(xprobe_watch_count(), 4u) << "stops at the first token that is not a number";
    uint32_t a = 0;
    ASSERT_TRUE(xprobe_watch_get(0, &a));
    EXPECT_EQ(a, 0x0001A954u);
    ASSERT_TRUE(xprobe_watch_get(1, &a));
    EXPECT_EQ(a, 0x00001000u);
    ASSERT_TRUE(xprobe_watch_get(3, &a));
    EXPECT_EQ(a, 8u) << "leading 0: octal";
    EXPECT_FALSE(xprobe_watch_get(4, &a));
    EXPECT_TRUE(xprobe_watch_match(0x0001A954));
    // 0x80000020 stands after "junk", where parsing had already stopped.
    EXPECT_FALSE(xprobe_watch_match(0x80000020));

    std::string many;
    // The addresses run from 4 to 132 in steps of 4; the 33rd, 132, finds no room.
    for (int i = 1; i <= 33; ++i) many += std::to_string(i * 4) + " ";
    xprobe_watch_set(many.c_str());
    EXPECT_EQ(xprobe_watch_count(), 32u);
    EXPECT_TRUE(xprobe_watch_match(32 * 4));
    EXPECT_FALSE(xprobe_watch_match(33 * 4));
    xprobe_watch_set(nullptr);
    EXPECT_EQ(xprobe_watch_count(), 0u);
}

TEST_F(XprobeTest, EnvironmentWatchListIsReadOnFirstUse) {
    setenv("PSX_XPROBE_WATCH", "0x80046264", 1);
    // The reset has to follow setenv, since it is what makes the next lookup read the variable
    // again.
    xprobe_reset();
    EXPECT_TRUE(xprobe_watch_match(0x00046264));
    unsetenv("PSX_XPROBE_WATCH");
}

TEST_F(XprobeTest, TwoReportsInOneFramePushTwoSummaries) {
    xprobe_watch_set("0x8001A954");
    cur_frame = 7;
    // Two different values show which register each crossing records as ds: argument 0 gives gpr 4
    // (0x11) under site 20, argument 1 gives gpr 2 (0x22) under site 21.
    g_cpu.gpr[4] = 0x11;
    g_cpu.gpr[2] = 0x22;
    xprobe_boundary_crossing(&g_cpu, 0x8001A954, 0x4000, 0);
    xprobe_boundary_crossing(&g_cpu, 0x8001A954, 0x4000, 1);
    std::string text = report();
    EXPECT_EQ(json_error(text), "") << text;
    EXPECT_EQ(count_of(list(text, "summary"), "\"f\":7,\"cr\":2,\"a954\":2"), 1u) << text;
    EXPECT_EQ(count_of(list(text, "watched"), "\"op\":\"RES\""), 2u);
    EXPECT_NE(list(text, "watched").find("\"site\":20,\"src\":\"0x00004000\",\"tgt\":\"0x8001A954\",\"ds\":\"0x00000011\""),
              std::string::npos);
    EXPECT_NE(list(text, "watched").find("\"site\":21,\"src\":\"0x00004000\",\"tgt\":\"0x8001A954\",\"ds\":\"0x00000022\""),
              std::string::npos);
    EXPECT_NE(list(text, "detail").find("\"op\":\"?\""), std::string::npos);
    EXPECT_NE(text.find("\"trip_frame\": 7"), std::string::npos);
    text = report();
    // The first report did not close frame 7 or clear its counts, so the same summary appears
    // twice.
    EXPECT_EQ(count_of(list(text, "summary"), "\"f\":7,\"cr\":2"), 2u) << text;
}

TEST_F(XprobeTest, NewFramePushesThePreviousFramesSummary) {
    xprobe_watch_set("0x8001A954 0x80046264");
    cur_frame = 3;
    for (int i = 0; i < 3; ++i) xprobe_boundary_crossing(&g_cpu, 0x80046264, 0, 0);
    cur_frame = 4;
    // This first crossing in frame 4 is what pushes the summary of frame 3; frame 4 itself is
    // pushed by the report. The crossings of 0x80046264 raise cr to 3 but leave a954 at 0.
    xprobe_boundary_crossing(&g_cpu, 0x8001A954, 0, 0);
    const std::string text = report();
    const std::string summary = list(text, "summary");
    EXPECT_NE(summary.find("{\"f\":3,\"cr\":3,\"a954\":0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("{\"f\":4,\"cr\":1,\"a954\":1"), std::string::npos) << summary;
}

TEST_F(XprobeTest, FrameTripStopsOnThe101stCrossingButNotBeforeWarmup) {
    ScopedTempDir dir("xprobe-trip");   // the fatal stop writes its report there
    // The block runs in a child process, so its working directory, armed trip and counts never
    // reach the other tests.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.path());
            xprobe_watch_set("0x8001A954");
            xprobe_arm(100, 0, 5);
            cur_frame = 3;   // before warm-up: any number of crossings
            for (int i = 0; i < 300; ++i) xprobe_boundary_crossing(&g_cpu, 0x8001A954, 0, i & 1);
            cur_frame = 5;
            for (int i = 0; i < 100; ++i) xprobe_boundary_crossing(&g_cpu, 0x8001A954, 0, i & 1);
            std::fprintf(stderr, "after 100 crossings\n");
            xprobe_boundary_crossing(&g_cpu, 0x8001A954, 0, 0);
            std::fprintf(stderr, "not tripped\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "after 100 crossings\nFATAL: xprobe: interp<->compiled boundary onset trip");
}

TEST(CallretWatch, ActiveOnlyForANonEmptyWindow) {
    interp_call_watch_set(0x80010000, 0x80020000);
    EXPECT_TRUE(callret_watch_active());
    interp_call_watch_set(0x80020000, 0x80010000);
    EXPECT_FALSE(callret_watch_active());
    // An empty window is inactive like a reversed one, and it also leaves the global watch off for
    // later tests.
    interp_call_watch_set(0, 0);
    EXPECT_FALSE(callret_watch_active());
}

TEST(DispatchCounters, ListTheThreeCountersWithTheirHistoryOldestFirst) {
    // A reference to the live global counter, so the test writes its state directly and has to put
    // the saved copy back.
    WatchedCallCounter& w = watch_dispatch_8001A954;
    const WatchedCallCounter saved = w;
    w = WatchedCallCounter{};
    w.cur_frame = 40;
    w.cur_count = 2;
    w.max_per_frame = 9;
    // The ring has 32 slots. Entries 32 to 34 overwrite slots 0 to 2, so the oldest one left is
    // entry 3, with n 4 and cyc 1003.
    for (uint32_t i = 0; i < 35; ++i) w.history[i & 31] = WatchedCallEntry{i, i + 1, 1000 + i};
    w.pushed = 35;
    std::vector<char> buf(1 << 16);
    const size_t n = dispatch_counters_json(buf.data(), buf.size());
    // Restored before the first check, so that a failing assertion cannot leave the made-up counts
    // behind.
    w = saved;
    std::string text(buf.data(), n);
    EXPECT_NE(text.find("  \"reentry_interp_8001A954\": {"), std::string::npos);
    EXPECT_NE(text.find("  \"dispatch_80046264\": {"), std::string::npos);
    const size_t at = text.find("\"dispatch_8001A954\": {\"max_per_frame\":9,\"cur_frame\":40,\"cur_count\":2,\"history\":["
                                "{\"f\":3,\"n\":4,\"cyc\":1003}");
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("{\"f\":34,\"n\":35,\"cyc\":1034}]},"), std::string::npos);
    ASSERT_GE(text.size(), 2u);
    // The text is a run of object members for a larger document. Dropping its last two characters,
    // the trailing separator, and adding braces makes it a whole object that the JSON check
    // accepts.
    EXPECT_EQ(json_error("{" + text.substr(0, text.size() - 2) + "}"), "") << text;
}

}  // namespace
