// Host frame reports on a fake pacer clock: the frame report's interval, the performance
// diagnostics' interval and benchmark window, and the stack samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/frontend/frame_pacing.h"
#include "app/frontend/frame_reports.h"
#include "platform/clock.h"
#include "render/gl/gl_coherence.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"

namespace {

// 1,000,000 ticks per second; each frame advances the clock by 10 ms.
uint64_t fake_now = 1;
uint64_t fake_counter() { return fake_now; }
uint64_t fake_frequency() { return 1000000; }
// Sleeping moves the clock forward instead of blocking: 5 ms adds 5,000 ticks, so waiting code
// sees the time pass at once.
void fake_sleep(uint32_t ms) { fake_now += uint64_t(ms) * 1000; }
const PacerClock fake_clock = {fake_counter, fake_frequency, fake_sleep};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Captured {
    std::string out, err;
};

// Frames 1..frames with the given environment, 10 ms apart.
Captured run_frames(uint64_t frames) {
    // The fake clock goes in and the reports are reset before the first frame, so a test sets its
    // environment variables before calling this. A second run in the same test then picks up new
    // values.
    pacer_clock = &fake_clock;
    fake_now = 1000000;
    frame_reports_reset();
    cur_frame = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (uint64_t f = 1; f <= frames; ++f) {
        cur_frame = f;
        frame_reports_run();
        // The clock moves after the report, so frame f runs (f - 1) * 10 ms after frame 1; frame
        // 26 is exactly 250 ms in.
        fake_now += 10000;
    }
    // A braced list is evaluated left to right, and both captures end before the globals are put
    // back.
    Captured r{testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    pacer_clock_default();
    cur_frame = 0;
    frame_reports_reset();
    return r;
}

TEST(FrameReports, FrameReportIntervalBelowOneIsOffAndOneReportsEveryFrame) {
    struct Case {
        const char* value;
        size_t lines;
    };
    // The first frame only sets the starting time, so an interval of 1 ms gives nine lines in ten
    // frames. Those ten frames span 90 ms, which has room for three intervals of 25 ms.
    const Case cases[] = {{"0", 0}, {"-5", 0}, {"1", 9}, {"25", 3}};
    for (const Case& c : cases) {
        setenv("PSX_FRAME_REPORT_MS", c.value, 1);
        const Captured r = run_frames(10);
        EXPECT_EQ(count_of(r.out, "tanvelisk: frames="), c.lines) << c.value;
        EXPECT_EQ(count_of(r.out, "tanvelisk: frame report every"), c.lines ? 1u : 0u) << c.value;
    }
    unsetenv("PSX_FRAME_REPORT_MS");
}

TEST(FrameReports, PerfIntervalIsClampedAndMustBeAWholeNumber) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t ms;
    };
    // Valid numbers are clamped to 250..600000, so 100 becomes 250. The twenty-digit value does
    // not fit in 64 bits, yet it counts as valid and ends at the upper limit. A sign, a trailing
    // unit or empty text is refused.
    const Case cases[] = {{"100", true, 250},   {"250", true, 250},  {"1000000", true, 600000},
                          {"5000", true, 5000}, {"", false, 0},      {"12ms", false, 0},
                          {"-1", false, 0},     {"99999999999999999999", true, 600000}};
    for (const Case& c : cases) {
        uint32_t ms = 0;
        EXPECT_EQ(perf_diag_interval_parse(c.text, &ms), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(FrameReports, BenchWindowNeedsStartAtLeastOneAndEndAfterIt) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Both numbers must be present with nothing after them. 1:2 is the smallest window, a single
    // frame, and 5:5 fails because it would hold none.
    const Case cases[] = {{"0:10", false}, {"5:5", false}, {"5:10x", false}, {":10", false},
                          {"5:", false},   {"5", false},   {"100:200", true}, {"1:2", true}};
    for (const Case& c : cases) {
        uint64_t s = 0, e = 0;
        EXPECT_EQ(bench_window_parse(c.text, &s, &e), c.valid) << c.text;
    }
}

TEST(FrameReports, BenchWindowPrintsOneLineOnItsLastFrame) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_BENCH_WINDOW", "100:200", 1);
    // 100 is under the minimum and is raised to 250, which the announcement checked below shows.
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "100", 1);
    const Captured r = run_frames(260);
    EXPECT_EQ(count_of(r.out, "[BENCH] "), 1u);
    // The window covers 200 - 100 = 100 frames of 10 ms, hence 1000 ms of wall time.
    EXPECT_NE(r.out.find("[BENCH] window=100:200 frames=100 wall_ms=1000.000 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tanvelisk: runtime perf diagnostics enabled: interval=250 ms, bench=100:200\n"),
              std::string::npos);
    // A cadence line every 250 ms after the first sample: frames 26, 51, ... of 260.
    EXPECT_EQ(count_of(r.out, "tanvelisk: runtime cadence: guest=100.00 Hz"), 10u) << r.out;

    // Bad values do not turn the diagnostics off: the window is dropped and the interval falls
    // back to 5000 ms. The newline searched for directly after "ms" shows that the announcement
    // names no window.
    setenv("PSX_BENCH_WINDOW", "5:10x", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "fast", 1);
    const Captured bad = run_frames(20);
    EXPECT_EQ(count_of(bad.out, "[BENCH]"), 0u);
    EXPECT_NE(bad.err.find("tanvelisk: ignoring invalid PSX_BENCH_WINDOW='5:10x' (expected start:end, start >= 1, "
                           "end > start)\n"),
              std::string::npos);
    EXPECT_NE(bad.err.find("tanvelisk: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='fast'\n"), std::string::npos);
    EXPECT_NE(bad.out.find("interval=5000 ms\n"), std::string::npos);
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_BENCH_WINDOW");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
}

// The cadence line's GL upload figures are the renderer's CPU-write flushes as rates: here every
// 10 ms frame flushes once, two rectangles of 500 pixels, with 1 ms converting, 2 ms uploading
// and 0.5 ms for the rest. Its dirty figures are the interpreter's instructions and entries
// (1,000 and 10 a frame); the benchmark window reports the same two as differences.
TEST(FrameReports, CadenceLineReportsTheCpuWriteFlushAndInterpreterRates) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "250", 1);
    setenv("PSX_BENCH_WINDOW", "10:30", 1);
    // These counters are global to the process, so they are saved here and restored after the run.
    const DirtyDispatchCounters saved = dirty_counters;
    pacer_clock = &fake_clock;
    fake_now = 1000000;
    frame_reports_reset();
    gl_upload_counters = GlUploadCounters{};
    // The GL tick counters are in units of perf_frequency, not of the fake pacer clock, so a
    // millisecond has to be worked out separately.
    const uint64_t ms = perf_frequency() / 1000;
    testing::internal::CaptureStdout();
    for (uint64_t f = 1; f <= 60; ++f) {
        cur_frame = f;
        frame_reports_run();
        // Work is added after the report has run, so the line on frame 26 sees the work of 25
        // frames over 250 ms: 25 calls / 0.25 s = 100 calls/s, and 25 ms of converting / 0.25 s =
        // 100 ms/s. The second line comes on frame 51.
        GlUploadCounters& c = gl_upload_counters;
        c.calls += 1;
        c.rects += 2;
        c.pixels += 1000;
        c.convert_ticks += ms;
        c.upload_ticks += 2 * ms;
        c.stamp_ticks += ms / 2;
        dirty_counters.dirty_ram_insns += 1000;
        dirty_counters.dirty_dispatches += 10;
        fake_now += 10000;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    pacer_clock_default();
    cur_frame = 0;
    frame_reports_reset();
    gl_upload_counters = GlUploadCounters{};
    dirty_counters = saved;
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
    unsetenv("PSX_BENCH_WINDOW");
    EXPECT_EQ(count_of(out, "GL upload=100.0 calls/s 200.0 rect/s 0.10 Mpix/s, cpu=100.0 tex=200.0 draw=50.0 ms/s;"),
              2u)
        << out;
    EXPECT_EQ(count_of(out, " dirty=100000 insn/s 1000 dispatch/s;"), 2u) << out;
    // From frame 10 to frame 30 there are 20 frames of work: 20 * 1000 instructions and 20 * 10
    // dispatches.
    EXPECT_NE(out.find(" dirty_insns=+20000 dirty_dispatches=+200 "), std::string::npos) << out;
}

TEST(FrameReports, FpsTelemetryGoesToStderrOncePerSecond) {
    setenv("PSX_FPS_TELEMETRY", "1", 1);
    // 250 frames span 2490 ms, so two full seconds pass. The factor 1.67 is 100 fps against 60.
    const Captured r = run_frames(250);
    unsetenv("PSX_FPS_TELEMETRY");
    EXPECT_EQ(count_of(r.err, "[FPS] game: 100.0 fps (1.67x) | frames: "), 2u) << r.err;
}

TEST(FrameReports, StackSamplesEvery128thFrame) {
    pacer_clock = &fake_clock;
    frame_reports_reset();
    // The clock stands still in this loop: sampling depends on the frame number alone. 128 * 600
    // frames leave 600 samples, more than the ring can keep.
    for (uint64_t f = 1; f <= 128 * 600; ++f) {
        cur_frame = f;
        frame_reports_run();
    }
    uint32_t last = 0, kib = 0, peak = 0;
    uint64_t count = 0;
    stack_samples_get(&last, &kib, &peak, &count);
    EXPECT_EQ(last, 128u * 600);
    EXPECT_EQ(count, 600u);
    EXPECT_GE(peak, kib);
    StackSample s{};
    // Samples are numbered from 0 and the ring keeps the latest 512, here 88 to 599. Index 87 is
    // therefore the newest one already overwritten.
    EXPECT_EQ(stack_sample_at(600 - 512 - 1, &s), 0) << "older than the ring holds";
    ASSERT_EQ(stack_sample_at(599, &s), 1);
    EXPECT_EQ(s.frame, 128u * 600);
    pacer_clock_default();
    cur_frame = 0;
    frame_reports_reset();
}

}  // namespace
