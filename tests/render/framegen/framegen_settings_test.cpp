// Frame generation's switches, rates, hold-offs, failure notes, view capture and statistics.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/clock.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_settings.h"
#include "render/framegen/framegen_stats.h"
#include "render/threaded/gl_threaded.h"
#include "render/threaded/render_thread.h"

namespace {

// Checks the frame generation switches and figures through process-wide state, which the calls
// under test change and the assertions read back directly. Because that state outlives a test,
// SetUp and TearDown reset it and clear the environment variable, and counters can be expected to
// start from zero. Holds are checked against clock readings around the call, statistics as JSON
// text, and view capture by running a real render thread whose callback copies the payloads.
class FramegenSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        framegen_settings_reset();
        gl_threaded_reset();
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    void TearDown() override {
        unsetenv("PSX_FRAME_GEN_FORCE");
        framegen_capture_free();
        framegen_settings_reset();
    }
};

TEST_F(FramegenSettingsTest, ForceSwitchTestsOnlyTheFirstCharacter) {
    const struct {
        const char* value;
        int forced;
    } cases[] = {{"1", 1}, {"10", 1}, {"0", 0}, {"yes", 0}, {"", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        // The final 1 lets setenv overwrite the value left by the previous case.
        if (c.value) setenv("PSX_FRAME_GEN_FORCE", c.value, 1);
        else unsetenv("PSX_FRAME_GEN_FORCE");
        // Frame generation stays on from one case to the next, so this also shows that a repeated
        // switch-on reads the variable again.
        frame_generation(1);
        EXPECT_EQ(framegen_settings.forced.get(), c.forced) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(framegen_is_enabled(), 1);
    }
    frame_generation(0);
    EXPECT_EQ(framegen_is_enabled(), 0);
}

TEST_F(FramegenSettingsTest, MethodOtherThanOneIsRedrawAndRepeatingKeepsTheRecording) {
    // The list ends on 1 because the repeat check below needs reprojection to be the current
    // method already.
    for (int m : {1, 0, 2, -1, 1}) {
        frame_generation_method(m);
        EXPECT_EQ(framegen_method_is_reprojection(), m == 1 ? 1 : 0) << m;
    }
    // A recorded frame survives a repeat of the method but not a change.
    framegen_cap.lists[1].valid = 1;
    frame_generation_method(1);
    EXPECT_EQ(framegen_cap.lists[1].valid, 1);
    frame_generation_method(0);
    EXPECT_EQ(framegen_cap.lists[1].valid, 0);
    framegen_cap.lists[1].valid = 1;
    frame_generation(1);   // switching always resets the recording
    EXPECT_EQ(framegen_cap.lists[1].valid, 0);
}

// The first argument picks the cause, 1 for over budget and 0 for a step down; the second is the
// hold in seconds.
TEST_F(FramegenSettingsTest, DynresHoldNeverShortensAndZeroHoldsATenth) {
    framegen_dynres_holdoff(0, 0.25);   // off: nothing
    EXPECT_EQ(framegen_settings.held_until.get(), 0u);
    frame_generation(1);
    // The deadline is taken from a clock read inside the call, so it must lie between this reading
    // plus the hold and a later reading plus the hold. Here 0.0 s becomes 0.1 s, or 100000000 ns.
    uint64_t before = monotonic_ns();
    framegen_dynres_holdoff(0, 0.0);
    uint64_t held = framegen_settings.held_until.get();
    EXPECT_GE(held, before + 100000000ull);
    EXPECT_LE(held, monotonic_ns() + 100000000ull);
    EXPECT_STREQ(framegen_settings.hold_reason.get(), "dynres stepped down");
    before = monotonic_ns();
    framegen_dynres_holdoff(1, 2.0);
    const uint64_t long_hold = framegen_settings.held_until.get();
    EXPECT_GE(long_hold, before + 2000000000ull);
    EXPECT_STREQ(framegen_settings.hold_reason.get(), "dynres over budget");
    // This hold would end about 1.9 s before the running one, so an exact match shows that the
    // deadline was not touched.
    framegen_dynres_holdoff(0, 0.1);   // shorter: the longer hold stays
    EXPECT_EQ(framegen_settings.held_until.get(), long_hold);
    // Reprojection ignores "over budget" and caps a step-down hold at 0.05 s.
    framegen_settings_reset();
    frame_generation(1);
    frame_generation_method(1);
    framegen_dynres_holdoff(1, 1.0);
    EXPECT_EQ(framegen_settings.held_until.get(), 0u);
    before = monotonic_ns();
    // Asked for 1.0 s, reprojection holds for 0.05 s, hence the 50000000 ns in both bounds.
    framegen_dynres_holdoff(0, 1.0);
    held = framegen_settings.held_until.get();
    EXPECT_GE(held, before + 50000000ull);
    EXPECT_LE(held, monotonic_ns() + 50000000ull);
}

TEST_F(FramegenSettingsTest, RatesKeepThePreviousGuestRateWhenUnknown) {
    framegen_set_rates(144.0, 59.94);
    framegen_set_rates(120.0, 0.0);
    // A guest rate of 1.0 counts as unknown just as 0.0 does, while the refresh rate in the same
    // call is still taken.
    framegen_set_rates(120.0, 1.0);
    EXPECT_EQ(framegen_settings.refresh_hz.get(), 120.0);
    EXPECT_EQ(framegen_settings.guest_hz.get(), 59.94);
}

TEST_F(FramegenSettingsTest, FailureNotesCountByReasonAndUseTheMethodsBackoff) {
    // The method has to be set first, since it decides the hold that a failure returns: 0.1 s
    // here, 0.5 s after the change to redraw.
    frame_generation_method(1);
    EXPECT_NEAR(framegen_note_failure("guest late"), 0.1, 1e-9);
    framegen_note_failure("queue backed up");   // inside the hold: counted, the hold stays
    EXPECT_EQ(framegen_published.trips_late.get(), 1u);
    EXPECT_EQ(framegen_published.trips_backed_up.get(), 1u);
    frame_generation_method(0);
    EXPECT_NEAR(framegen_note_failure("queue backed up"), 0.5, 1e-9);   // redraw's base hold
    // The count of 2 includes the failure noted under reprojection, so changing the method does
    // not clear the counters.
    EXPECT_EQ(framegen_published.trips_backed_up.get(), 2u);
    EXPECT_EQ(framegen_cadence.end.get(), kFramegenCadenceStart);
}

TEST_F(FramegenSettingsTest, CostSnapshotAndCounts) {
    framegen_published.generated.set(7);
    framegen_published.real.set(3);
    framegen_cost_publish(1000);
    // Each publish adds one sample and its cost: two samples, 1000 + 3000 = 4000 in total.
    framegen_cost_publish(3000);
    uint64_t g = 0, n = 0, total = 0, real = 0;
    framegen_cost_snapshot(&g, &n, &total);
    EXPECT_EQ(g, 7u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(total, 4000u);
    // Null outputs are accepted; the check is simply that the call returns.
    framegen_cost_snapshot(nullptr, nullptr, nullptr);
    framegen_frame_counts(&g, &real);
    EXPECT_EQ(real, 3u);
    EXPECT_EQ(framegen_real_budget_share(), 1.0);   // not enabled
}

std::string stats() {
    std::vector<char> buf(8192);
    const size_t n = framegen_stats_json(buf.data(), buf.size());
    // The result is the length without the terminator, so only a value below the buffer size means
    // the text fitted. EXPECT is used because gtest's ASSERT macros need a function returning
    // void.
    EXPECT_LT(n, buf.size());
    return std::string(buf.data());
}

TEST_F(FramegenSettingsTest, StatisticsBeforeAnySolveParseInTheirOrder) {
    const std::string s = stats();
    // The 180 degrees stand for no solve yet: a rotation whose first quaternion component is 0 has
    // the angle 2 * acos(0). With that component at 1 the angle is 0, as the failures test below
    // expects.
    for (const char* member : {"\"views\":0,", "\"pairs\":0,", "\"inliers\":0,", "\"cam_angle_deg\":180.000,",
                               "\"rp_ms\":[0.000,0.000,0.000]", "\"np\":[0,0,0,0]", "\"last_trip\":\"\""})
        EXPECT_NE(s.find(member), std::string::npos) << member << " in " << s;
    // Wrapped in braces it is one JSON object with the members in this order.
    ScopedTempDir dir("fgen3-stats");
    const std::string path = dir / "stats.json";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "{%s}", s.c_str());
    // Closing flushes the text, which must be on disk before the other process opens the file.
    std::fclose(f);
    // Python dictionaries keep insertion order, so the joined keys come out in the order of the
    // text.
    const std::string cmd = "python3 -c \"import json,sys; print(','.join(json.load(open(sys.argv[1])).keys()))\" " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char keys[4096] = {};
    const size_t got = std::fread(keys, 1, sizeof keys - 1, p);
    // A nonzero status means that python3 did not run or could not parse the JSON, so the key
    // comparison is not reached.
    ASSERT_EQ(pclose(p), 0);
    std::string k(keys, got);
    while (!k.empty() && k.back() == '\n') k.pop_back();
    EXPECT_EQ(k,
              "enabled,active,forced,generated,real,flips,dups,flushed,not_planned,last_n,slots,flip_vblanks,"
              "refresh_hz,real_ms,gen_ms,gen_cpu_ms,gen_gpu_ms,swap_ms,match_ms,prims,views,pairs,inliers,"
              "src_triangles,breaker_s,trips,last_trip,held_s,last_hold,swaps,gen_samples,gen_cold,gen_probes,"
              "ignored_late,ignored_bp,real_cpu_ms,real_gpu_ms,ceiling,trips_late,trips_backed_up,trips_behind,"
              "place_camera,place_object,place_neighbour,place_unchanged,cam_angle_deg,cam_shift,clamped,guessed,"
              "verdict_ok,rejected,reject_why,noplan_why,rp_ms,rp_zn,reprojected,reproject_fallback,reproject,np,"
              "end_ahead,end_bp,end_phase");
    // Truncation returns the length that was needed.
    char small[16];
    // As with snprintf, the full length is returned although only 15 characters and the terminator
    // fit.
    EXPECT_EQ(framegen_stats_json(small, sizeof small), s.size());
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

TEST_F(FramegenSettingsTest, StatisticsReflectFailuresAndHolds) {
    frame_generation(1);
    framegen_note_failure("guest late");
    // A dynamic resolution hold shows up as last_hold but is not a trip, so trips stays at 1
    // below.
    framegen_dynres_holdoff(0, 0.25);
    framegen_published.q[0].set(1.0);
    const std::string s = stats();
    EXPECT_NE(s.find("\"enabled\":1,\"active\":0,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"trips\":1,\"last_trip\":\"guest late\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"last_hold\":\"dynres stepped down\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"trips_late\":1,\"trips_backed_up\":0,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"cam_angle_deg\":0.000,"), std::string::npos) << s;
}

// View capture goes into the ring only while calls are queued and frame generation is on.
std::mutex rec_mutex;
std::vector<std::vector<uint8_t>> views;
// Handed to the render thread as its command callback. It copies the payload under the lock; the
// test reads views without it, which is sound only after the thread has stopped.
void record_views(uint64_t, const RenderCommandHeader* h, const uint8_t* p) {
    if (h->opcode != RC_FRAMEGEN_VIEW) return;
    std::lock_guard<std::mutex> g(rec_mutex);
    views.emplace_back(p, p + h->payload_size);
}
// Lets the render thread run without a GL context.
void no_context(uint64_t, int) {}

TEST_F(FramegenSettingsTest, ViewCaptureQueuesOnlyWhenOnAndQueuing) {
    const uint32_t keys[3] = {11, 12, 13};
    const int32_t pos[9] = {1, 2, 300, 4, 5, 600, 7, 8, 900}, proj[3] = {256, 256, 300};
    const int32_t sx[3] = {10, 20, 30}, sy[3] = {40, 50, -60};
    views.clear();
    frame_generation(1);
    framegen_capture_view_values(keys, pos, proj, sx, sy);   // not queuing: nothing
    const RenderThreadConfig c{1u << 20, 2, record_views, no_context, 0, nullptr};
    ASSERT_EQ(render_thread_start(&c), 1);
    gl_threaded.on = true;
    framegen_capture_view_values(keys, pos, proj, sx, sy);
    frame_generation(0);
    render_thread_release();
    // Made before the drain, so that a capture queued by mistake would still reach the recorder
    // and raise the count above 1.
    framegen_capture_view_values(keys, pos, proj, sx, sy);   // off: nothing
    render_thread_drain();
    render_thread_stop();
    gl_threaded_reset();
    ASSERT_EQ(views.size(), 1u);
    // 21 words of 4 bytes: three keys from 0, three x, y screen pairs from 12, nine position
    // values from 36 and three projection values from 72.
    ASSERT_EQ(views[0].size(), 84u);
    // Little-endian words at the agreed offsets.
    auto word = [&](int off) {
        int32_t v;
        // memcpy reads the word without any alignment or aliasing assumption about the byte
        // buffer.
        std::memcpy(&v, views[0].data() + off, 4);
        return v;
    };
    EXPECT_EQ(word(0), 11);
    EXPECT_EQ(word(12), 10);
    EXPECT_EQ(word(16), 40);
    EXPECT_EQ(word(32), -60);
    EXPECT_EQ(word(36), 1);
    EXPECT_EQ(word(68), 900);
    EXPECT_EQ(word(80), 300);
    // The render thread keeps the capture for a triangle within 1.5 of each screen coordinate.
    framegen_view_received(views[0].data());
    EXPECT_EQ(framegen_published.src_triangles.get(), 1u);
    FramegenViewCapture got{};
    // The stored x is 10: 11.5 is off by exactly 1.5 and still matches, so the limit is inclusive,
    // while 11.6 is off by 1.6 and does not.
    const float near_x[3] = {11.5f, 20, 30}, ys[3] = {40, 50, -60}, far_x[3] = {11.6f, 20, 30};
    EXPECT_TRUE(framegen_view_match(near_x, ys, &got));
    EXPECT_EQ(got.keys[2], 13u);
    EXPECT_EQ(got.proj[0], 256);
    EXPECT_FALSE(framegen_view_match(far_x, ys, &got));
}

}  // namespace
