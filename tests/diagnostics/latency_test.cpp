// The frame latency ring with the tests' own counter (ticks are microseconds here).
#include "runtime/trace/latency.h"

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/server/debug_reply.h"
#include "diagnostics/commands/measure_commands.h"
#include "json_check_testlib.h"

namespace {

// Runs the latency ring on a clock the tests set by hand, so each time is exact and the JSON can
// be compared as text. frame() moves fake_now forward and sets the marks for one frame. The checks
// then read the same ring through the summary, the series and the latency command. Ring, clock,
// backend name and present mode are shared program state, so the fixture sets them before each
// test and resets ring and clock after it.
uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now; }

struct LatencyTest : ::testing::Test {
    void SetUp() override {
        latency_reset();
        latency_set_clock(fake_clock, 1000000);
        latency_set_backend_name("software");
        latency_set_present_mode(1);
        fake_now = 1000;
    }
    void TearDown() override {
        latency_set_clock(nullptr, 0);
        latency_reset();
    }
    // One frame: begin at t, paced after p, swap from s for b (s < 0: no swap marks).
    static void frame(uint64_t t, uint64_t p, int64_t s, uint64_t b) {
        // p and s both count from t, but b counts from s: frame(10000, 300, 500, 100) begins at
        // 10000 and marks 10300, 10500 and 10600.
        fake_now = t;
        latency_frame_begin();
        fake_now = t + p;
        latency_mark(1);
        // Marks 2 and 3 stay unset for this frame, which the series shows as -1.0.
        if (s < 0) return;
        fake_now = t + uint64_t(s);
        latency_mark(2);
        fake_now += b;
        latency_mark(3);
    }
    static std::string summary(int window) {
        char buffer[2048];
        latency_summary_json(buffer, sizeof buffer, window);
        return buffer;
    }
};

TEST_F(LatencyTest, BeforeAnyFrameEveryMetricIsEmpty) {
    latency_mark(2);   // no frame yet: ignored
    latency_input_update();
    reply_begin();
    cmd_latency(7, "{\"cmd\":\"latency\",\"id\":7}");
    reply_end();
    const std::string reply(reply_data(), reply_length());
    const std::string empty = "{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}";
    EXPECT_EQ(reply, "{\"id\":7,\"ok\":true,\"summary\":{\"backend\":\"software\",\"present_mode\":1,\"frames\":0,"
                     "\"frame_period\":" + empty + ",\"input_to_swap\":" + empty + ",\"swap_block\":" + empty +
                     ",\"input_to_paced\":" + empty + "}}\n");
    EXPECT_EQ(json_error(reply), "");
}

TEST_F(LatencyTest, FramesWithoutSwapMarksCountOnlyInPeriodAndPacing) {
    frame(10000, 300, 500, 100);
    frame(26000, 400, -1, 0);   // no swap
    frame(42000, 500, 700, 200);
    const std::string s = summary(0);
    EXPECT_NE(s.find("\"frames\":3,"), std::string::npos);
    // Three frames give two periods, 26000 - 10000 and 42000 - 26000; the frame without a swap
    // still counts here.
    EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":16000.0,\"min_us\":16000.0,\"max_us\":16000.0,"
                     "\"p50_us\":16000.0,\"p95_us\":16000.0,\"n\":2}"),
              std::string::npos)
        << s;
    // With two values p50 is the upper one: index 2 * 50 / 100 = 1 of the sorted 500, 700.
    EXPECT_NE(s.find("\"input_to_swap\":{\"mean_us\":600.0,\"min_us\":500.0,\"max_us\":700.0,\"p50_us\":700.0,"
                     "\"p95_us\":700.0,\"n\":2}"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":400.0,\"min_us\":300.0,\"max_us\":500.0,\"p50_us\":400.0,"
                     "\"p95_us\":500.0,\"n\":3}"),
              std::string::npos)
        << s;
    char series[4096];
    latency_series_json(series, sizeof series, 0);
    // Times are relative to the first listed frame's begin, so the paced mark at 26400 prints as
    // 16400.0.
    EXPECT_EQ(std::string(series),
              "[{\"f\":0,\"input\":0.0,\"paced\":300.0,\"swap_begin\":500.0,\"swap_end\":600.0},"
              "{\"f\":1,\"input\":16000.0,\"paced\":16400.0,\"swap_begin\":-1.0,\"swap_end\":-1.0},"
              "{\"f\":2,\"input\":32000.0,\"paced\":32500.0,\"swap_begin\":32700.0,\"swap_end\":32900.0}]");
    EXPECT_EQ(json_error(series), "");
}

TEST_F(LatencyTest, PercentilesOfAKnownSeries) {
    // Pacing delays 1..20 ms: p50 is the value at index 10, p95 the one at index 19.
    for (uint64_t i = 0; i < 20; ++i) frame(100000 * (i + 1), (20 - i) * 1000, -1, 0);
    // The delays went in from 20 ms down to 1 ms, so the percentiles come out right only if the
    // values are sorted first.
    const std::string s = summary(240);
    EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":10500.0,\"min_us\":1000.0,\"max_us\":20000.0,"
                     "\"p50_us\":11000.0,\"p95_us\":20000.0,\"n\":20}"),
              std::string::npos)
        << s;
    EXPECT_NE(summary(5).find("\"n\":5}}"), std::string::npos) << "the window limits every metric";
    // The raw form adds the series; a small count keeps the newest frames.
    reply_begin();
    cmd_latency(7, "{\"cmd\":\"latency\",\"id\":7,\"raw\":1,\"count\":2}");
    reply_end();
    const std::string reply(reply_data(), reply_length());
    EXPECT_EQ(json_error(reply), "");
    // Of frames 0 to 19 the newest two are 18 and 19, and the time origin moves to frame 18.
    EXPECT_NE(reply.find(",\"frames\":[{\"f\":18,\"input\":0.0,"), std::string::npos) << reply;
}

}  // namespace
