// Frame generation on the render thread, fed a scripted GPU stream: the capture of each view's
// list, repeats and cadence, the views of the display buffers, and the schedule of generated and
// held frames under a test clock. The executor runs on the test thread (it counts as the render
// thread) beside a ring whose frames the test can hold back; one case runs the real render thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl_testlib.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_producer.h"
#include "render/framegen/framegen_reproject.h"
#include "render/framegen/framegen_settings.h"
#include "render/framegen/framegen_stats.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/present/present_record.h"
#include "render/threaded/present_slots.h"
#include "render/present/presentation.h"
#include "render/threaded/present_thread.h"
#include "platform/clock.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/backend.h"

namespace {

uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now; }

constexpr uint64_t kMs = 1000000ull;
constexpr uint64_t kFrame = 16666667ull;   // 60 frames per second

std::atomic<int> gate{1};
void gated_execute(uint64_t, const RenderCommandHeader* h, const uint8_t*) {
    if (h->opcode == 99)
        while (!gate.load()) std::this_thread::yield();
}
void no_make_current(uint64_t, int) {}

uint32_t seq = 0;
void exec(int16_t op, const void* payload, uint32_t size) {
    const RenderCommandHeader h{(size + 31) & ~15u, op, 0, size, seq++};
    gl_execute_record(0, &h, static_cast<const uint8_t*>(payload));
}
void exec(int16_t op, const std::vector<int32_t>& words) { exec(op, words.data(), uint32_t(words.size() * 4)); }

void present_at(int x, int y) {
    const uint32_t words[6] = {uint32_t(x), uint32_t(y), 320, 240, 0, 0};
    const std::vector<uint8_t> rec = present_record_build(31, 6, words, OverlaySnapshot{});
    exec(RC_PRESENT_OVERSIZE, rec.data(), uint32_t(rec.size()));
}

// One frame of a still scene into the buffer at (bx, by): a fill, then a grid of flat triangles,
// each with the view capture of its three corners (view-space positions at depth `depth`, the same
// screen positions at every depth).
void draw_frame(int bx, int by, int depth = 1000) {
    exec(RC_SET_DRAW_AREA, {bx, by, bx + 319, by + 239});
    exec(RC_FILL, {bx, by, 320, 240, 0x0000});
    constexpr int kCols = 6, kRows = 4, kCell = 40;
    auto key = [](int i, int j) { return uint32_t(1 + j * (kCols + 1) + i); };
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kCols; ++i)
            for (int t = 0; t < 2; ++t) {
                const int ci[3] = {i, i + 1, t ? i + 1 : i};
                const int cj[3] = {j, t ? j + 1 : j, j + 1};
                FramegenViewCapture v{};
                std::vector<int32_t> tri;
                for (int k = 0; k < 3; ++k) {
                    const int sx = 20 + ci[k] * kCell, sy = 20 + cj[k] * kCell;
                    v.keys[k] = key(ci[k], cj[k]);
                    v.sx[k] = bx + sx, v.sy[k] = by + sy;
                    v.pos[3 * k] = (sx - 160) * 4, v.pos[3 * k + 1] = (sy - 120) * 4, v.pos[3 * k + 2] = depth;
                    v.proj[k] = depth / 4;
                    tri.push_back(bx + sx);
                    tri.push_back(by + sy);
                }
                tri.push_back(0x1F << (5 * ((i + j) % 3)));
                uint8_t payload[kFramegenViewPayloadBytes];
                framegen_view_pack(v, payload);
                exec(RC_FRAMEGEN_VIEW, payload, sizeof payload);
                exec(RC_DRAW_TRIANGLE_FLAT, tri);
            }
}

std::vector<int> log_paths_since(uint64_t first) {
    std::vector<int> paths;
    for (uint64_t n = first; n < pres_total(); ++n) {
        PresentLogEntry e{};
        if (pres_get(n, &e)) paths.push_back(e.path);
    }
    return paths;
}

// The held real frame as RGB rows, top first.
std::vector<uint8_t> held_rows(int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3), flipped(rgb.size());
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, framegen_cap.held_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const size_t row = size_t(w) * 3;
    for (int y = 0; y < h; ++y) std::copy_n(rgb.data() + size_t(h - 1 - y) * row, row, flipped.data() + size_t(y) * row);
    return flipped;
}

FramegenProducerCounts counts() {
    FramegenProducerCounts c{};
    framegen_producer_counts(&c);
    return c;
}

class FramegenProducer : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    PFNGLBEGINQUERYPROC begin_query = nullptr;
    void SetUp() override {
        unsetenv("PSX_FRAME_GEN_FORCE");
        gl_threaded_reset();
        ops = gl_test_backend(vram);
        if (ops == nullptr) GTEST_SKIP() << "no video";
        // Every cost comes from the test clock: the GPU timer queries (real time on a loaded
        // machine) are left out, so the budget never depends on how busy the machine is.
        begin_query = gl_fn.BeginQuery;
        gl_fn.BeginQuery = nullptr;
        fake_now = 1000ull * 1000 * kMs;   // 1000 s
        framegen_clock_ns = fake_clock;
        gl_executor_reset();
        framegen_settings_reset();
        framegen_capture_free();
        framegen_set_rates(120.0, 60.0);
        frame_generation(1);
        gate = 1;
        const RenderThreadConfig c{1u << 20, 8, gated_execute, no_make_current, 0, nullptr};
        ASSERT_EQ(render_thread_start(&c), 1);
        render_thread_pretend_current(true);
    }
    void TearDown() override {
        if (ops == nullptr) return;
        render_thread_pretend_current(false);
        gate = 1;
        render_thread_stop();
        frame_generation(0);
        framegen_producer_release_gl();
        framegen_capture_free();
        framegen_settings_reset();
        framegen_clock_ns = monotonic_ns;
        unsetenv("PSX_FRAME_GEN_FORCE");
        gl_fn.BeginQuery = begin_query;
        gl_test_backend_end();
    }
    // Frames of the double-buffered stream at 60 per second, each presented `presents` times.
    void run_frames(int first, int count, int presents = 1) {
        for (int f = first; f < first + count; ++f) {
            fake_now = 1000ull * 1000 * kMs + uint64_t(f) * kFrame;
            const int by = (f & 1) ? 240 : 0;
            draw_frame(0, by);
            for (int p = 0; p < presents; ++p) present_at(0, by);
            gl_render_timer(0, fake_now + 9 * kMs);   // past the in-between frame's deadline
        }
    }
};

TEST_F(FramegenProducer, SameBufferPresentedTwiceGivesCadenceTwoAndARepeat) {
    run_frames(0, 6, 2);
    const FramegenProducerCounts c = counts();
    EXPECT_EQ(c.real, 6u);
    EXPECT_EQ(c.repeats, 6u) << "the second present of every frame";
    EXPECT_EQ(c.cadence, 2);
    EXPECT_EQ(framegen_published.flip_vblanks.get(), 2);
}

TEST_F(FramegenProducer, AFifthDisplayBufferDropsTheOldestViewAndRestartsRecording) {
    FramegenCapture& c = framegen_cap;
    const int bx[5] = {0, 320, 640, 0, 320}, by[5] = {0, 0, 0, 240, 240};
    for (int i = 0; i < 4; ++i) present_at(bx[i], by[i]);
    ASSERT_EQ(c.view_count, 4);
    exec(RC_SET_DRAW_AREA, {0, 240, 319, 479});
    exec(RC_DRAW_RECT_FLAT, {10, 250, 8, 8, 0x7FFF});
    EXPECT_EQ(c.current_view, 3);
    present_at(bx[4], by[4]);   // the fifth buffer
    EXPECT_EQ(c.view_count, 4);
    EXPECT_EQ(c.views[0].x, 320) << "the oldest view is gone";
    EXPECT_EQ(c.views[3].x, 320);
    EXPECT_EQ(c.views[3].y, 240);
    EXPECT_EQ(c.current_view, -1);
    const int list = c.recording;
    exec(RC_SET_DRAW_AREA, {320, 240, 639, 479});
    exec(RC_SET_BLEND, {1, 0});
    EXPECT_EQ(c.lists[list].record_count, 2) << "the list keeps recording until a draw finds a view";
    exec(RC_DRAW_RECT_FLAT, {330, 250, 8, 8, 0x7FFF});
    EXPECT_EQ(c.current_view, 3);
    EXPECT_EQ(c.recording, list);
    EXPECT_EQ(c.lists[list].record_count, 1) << "recording restarted at the draw";
}

TEST_F(FramegenProducer, AFillInsideNoViewKeepsTheCurrentView) {
    FramegenCapture& c = framegen_cap;
    present_at(0, 0);
    present_at(0, 240);
    exec(RC_FILL, {4, 250, 16, 16, 0x001F});
    ASSERT_EQ(c.current_view, 1);
    const int32_t before = c.lists[c.recording].record_count;
    exec(RC_FILL, {700, 100, 16, 16, 0x03E0});   // outside both buffers
    EXPECT_EQ(c.current_view, 1);
    EXPECT_EQ(c.lists[c.recording].record_count, before + 1) << "still recorded into the view's list";
    exec(RC_FILL, {4, 10, 16, 16, 0x7C00});
    EXPECT_EQ(c.current_view, 0);
}

TEST_F(FramegenProducer, At120HzEachRealFrameIsFollowedByOneGeneratedFrameThenTheHeldFrame) {
    run_frames(0, 4);   // two frames to register the buffers, two to seal a pair
    const uint64_t first = pres_total();
    const uint64_t generated = counts().generated;
    present_keep_frames(true);
    for (int f = 4; f < 8; ++f) {
        fake_now = 1000ull * 1000 * kMs + uint64_t(f) * kFrame;
        const int by = (f & 1) ? 240 : 0;
        draw_frame(0, by);
        present_at(0, by);
        EXPECT_TRUE(framegen_cap.schedule_active)
            << "frame " << f << ": last failure " << (counts().last_reason ? counts().last_reason : "") << ", not planned "
            << counts().np_backoff << "/" << counts().np_dropped << "/" << counts().np_holdoff << "/" << counts().np_budget;
        int w = 0, h = 0;
        const uint8_t* shown = present_kept_frame(&w, &h);
        ASSERT_NE(shown, nullptr);
        const std::vector<uint8_t> in_between(shown, shown + size_t(w) * size_t(h) * 3);
        const std::vector<uint8_t> held = held_rows(w, h);
        // The in-between frame is due at the real present; the held frame one interval later.
        EXPECT_EQ(gl_render_timer(0, fake_now + 4 * kMs), fake_now + kFrame / 2) << "frame " << f;
        EXPECT_EQ(gl_render_timer(0, fake_now + kFrame / 2), 0u) << "frame " << f;
        EXPECT_FALSE(framegen_cap.schedule_active);
        // A still scene: the in-between picture is the real one.
        EXPECT_TRUE(in_between == held) << "frame " << f;
        EXPECT_GT(std::count_if(held.begin(), held.end(), [](uint8_t v) { return v > 200; }), 500) << "frame " << f;
    }
    present_keep_frames(false);
    EXPECT_EQ(counts().generated - generated, 4u);
    const std::vector<int> paths = log_paths_since(first);
    const std::vector<int> want = {PRESENT_PATH_OVERSIZE, PRESENT_PATH_GENERATED, PRESENT_PATH_HELD,
                                   PRESENT_PATH_OVERSIZE, PRESENT_PATH_GENERATED, PRESENT_PATH_HELD,
                                   PRESENT_PATH_OVERSIZE, PRESENT_PATH_GENERATED, PRESENT_PATH_HELD,
                                   PRESENT_PATH_OVERSIZE, PRESENT_PATH_GENERATED, PRESENT_PATH_HELD};
    EXPECT_EQ(paths, want);
}

TEST_F(FramegenProducer, OutsideForcedModeNoInBetweenFrameIsDrawnWhileFramesAreQueued) {
    run_frames(0, 4);
    const uint64_t generated = counts().generated;
    // The render thread is a frame behind: one frame queued behind the present.
    gate = 0;
    const uint32_t zero = 0;
    ASSERT_TRUE(gl_ring_put(99, 0, &zero, 1));
    render_thread_end_frame();
    render_thread_end_frame();
    ASSERT_EQ(render_thread_frames_queued(), 1u);
    fake_now = 1000ull * 1000 * kMs + 4 * kFrame;
    draw_frame(0, 0);
    const uint64_t first = pres_total();
    present_at(0, 0);
    EXPECT_EQ(counts().generated, generated);
    EXPECT_FALSE(framegen_cap.schedule_active) << "the held frame was shown at once";
    EXPECT_EQ(log_paths_since(first), (std::vector<int>{PRESENT_PATH_OVERSIZE, PRESENT_PATH_HELD}));
    EXPECT_GE(counts().timer_not_allowed, 1u);
    // Forced mode draws it all the same.
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    frame_generation(1);
    run_frames(10, 4);
    EXPECT_GT(counts().generated, 0u);
    gate = 1;
}

// Drawing that never lands in a presented buffer is not kept from one present to the next.
TEST_F(FramegenProducer, DrawingOutsideEveryViewDoesNotPileUp) {
    FramegenCapture& c = framegen_cap;
    for (int f = 0; f < 50; ++f) {
        exec(RC_SET_DRAW_AREA, {640, 0, 959, 239});
        for (int i = 0; i < 20; ++i) exec(RC_DRAW_TRIANGLE_FLAT, {650, 10, 700, 10, 650, 60, 0x7FFF});
        present_at(0, 0);
    }
    EXPECT_EQ(c.current_view, -1);
    EXPECT_LE(c.lists[c.recording].record_count, 0);
    EXPECT_EQ(c.journal_count, 0u);
}

TEST_F(FramegenProducer, TheJournalTakesPrecisePositionsAndTheMatchingViewCapture) {
    FramegenCapture& c = framegen_cap;
    present_at(0, 0);
    exec(RC_SET_DRAW_AREA, {0, 0, 319, 239});
    exec(RC_FILL, {0, 0, 320, 240, 0});   // the view becomes current: its list starts here
    ASSERT_EQ(c.current_view, 0);
    FramegenViewCapture v{};
    const int sx[3] = {10, 50, 30}, sy[3] = {20, 20, 60};
    for (int k = 0; k < 3; ++k) {
        v.keys[k] = 100u + uint32_t(k);
        v.sx[k] = sx[k], v.sy[k] = sy[k];
        v.pos[3 * k] = 7 * k, v.pos[3 * k + 1] = 9 * k, v.pos[3 * k + 2] = 500;
        v.proj[k] = 256;
    }
    uint8_t payload[kFramegenViewPayloadBytes];
    framegen_view_pack(v, payload);
    struct Case {
        bool precise;
        int dx;           // the triangle's offset from the captured corners
        bool matched;
    };
    const Case cases[] = {{false, 0, true}, {true, 1, true}, {false, 2, false}};
    for (const Case& k : cases) {
        exec(RC_FRAMEGEN_VIEW, payload, sizeof payload);
        // Precise positions half a pixel left of the integer ones.
        if (k.precise)
            exec(RC_SET_PRECISE_XY, {1, ((sx[0] + k.dx) << 16) - 0x8000, sy[0] << 16, ((sx[1] + k.dx) << 16) - 0x8000,
                                     sy[1] << 16, ((sx[2] + k.dx) << 16) - 0x8000, sy[2] << 16});
        exec(RC_DRAW_TRIANGLE_FLAT, {sx[0] + k.dx, sy[0], sx[1] + k.dx, sy[1], sx[2] + k.dx, sy[2], 0x7FFF});
        ASSERT_GE(c.journal_count, 1u);
        const FramegenJournalRecord& r = c.journal[c.journal_count - 1];
        const float x0 = float(sx[0] + k.dx) - (k.precise ? 0.5f : 0.0f);
        EXPECT_FLOAT_EQ(r.x[0], x0) << "precise " << k.precise << " dx " << k.dx;
        EXPECT_EQ(r.view_bytes[0], k.matched ? 100u : 0u) << "precise " << k.precise << " dx " << k.dx;
        EXPECT_EQ(r.area[2], 319);
        EXPECT_FALSE(c.precise_valid);
        EXPECT_FALSE(c.view_valid) << "a capture is claimed by one triangle only";
    }
    // Without a new capture the next triangle is unmatched.
    exec(RC_DRAW_TRIANGLE_FLAT, {sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], 0x7FFF});
    EXPECT_EQ(c.journal[c.journal_count - 1].view_bytes[0], 0u);
    // Copies and uploads are not recorded.
    const int32_t before = c.lists[c.recording].record_count;
    exec(RC_COPY, {0, 0, 100, 100, 8, 8});
    exec(RC_POKE, {1, 1, 5});
    EXPECT_EQ(c.lists[c.recording].record_count, before);
}

TEST_F(FramegenProducer, RepeatsInsideAScheduleAreNotShownAndANewFrameShowsTheHeldOne) {
    run_frames(0, 4);
    fake_now = 1000ull * 1000 * kMs + 4 * kFrame;
    draw_frame(0, 0);
    present_at(0, 0);
    ASSERT_TRUE(framegen_cap.schedule_active);
    const uint64_t first = pres_total(), held = counts().held_shown;
    present_at(0, 0);   // the same buffer again: covered by the schedule
    EXPECT_EQ(pres_total(), first);
    EXPECT_TRUE(framegen_cap.schedule_active);
    fake_now += 2 * kMs;
    draw_frame(0, 240);
    present_at(0, 240);   // a new frame before the held one was due
    const std::vector<int> paths = log_paths_since(first);
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], PRESENT_PATH_HELD) << "the held frame first";
    EXPECT_EQ(counts().held_shown, held + 1);
    EXPECT_EQ(counts().cut_short, 0u) << "its one in-between frame was shown";
}

TEST_F(FramegenProducer, QueueBackedUpMeansTheProducerWaitedNotThatTimePassed) {
    run_frames(0, 6);   // in-between frames generated: the pacing checks count
    ASSERT_GT(counts().generated, 0u);
    EXPECT_EQ(framegen_published.trips_backed_up.get(), 0u) << "a quarter frame passes between presents anyway";
    // The producer blocks on the frames-in-flight limit for a while.
    gate = 0;
    const uint32_t zero = 0;
    ASSERT_TRUE(gl_ring_put(99, 0, &zero, 1));
    std::thread producer([] {
        for (int i = 0; i < 10; ++i) render_thread_end_frame();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gate = 1;
    producer.join();
    render_thread_drain();
    const uint64_t generated = counts().generated;
    run_frames(6, 2);
    EXPECT_EQ(framegen_published.trips_backed_up.get(), 1u);
    EXPECT_EQ(counts().np_backoff, 2u) << "the backoff holds planning off from that frame on";
    EXPECT_EQ(counts().generated, generated);
}

// A late guest frame counts against generation only while frames are being generated, and not with
// reprojection when its last frame was cheap (every cost is 0 on the test clock).
TEST_F(FramegenProducer, AGuestLateFrameArmsTheBackoffOnlyWhileGenerating) {
    struct Case {
        int method;
        bool generated_before;
        uint32_t trips;
    };
    const Case cases[] = {{0, true, 1}, {0, false, 0}, {1, true, 0}};
    for (const Case& k : cases) {
        frame_generation_method(k.method);
        frame_generation(1);
        framegen_plan_reset();
        framegen_published.trips_late.set(0);
        run_frames(0, k.generated_before ? 6 : 1);
        ASSERT_EQ(counts().generated > 0, k.generated_before) << "method " << k.method;
        framegen_raise_guest_late();
        run_frames(k.generated_before ? 6 : 1, 1);
        EXPECT_EQ(framegen_published.trips_late.get(), k.trips) << "method " << k.method;
        EXPECT_EQ(counts().np_backoff, k.trips) << "method " << k.method;
    }
    frame_generation_method(0);
}

// Reprojection keeps each planned real frame's picture in the other of its two held textures, so
// the warp of the next in-between frame reads this frame and the previous one is still there.
TEST_F(FramegenProducer, ReprojectionCapturesEachPlannedFrameInTurn) {
    frame_generation_method(1);
    frame_generation(1);
    run_frames(0, 4);
    const FramegenWarpPass& w = framegen_warp_pass;
    for (int f = 4; f < 7; ++f) {
        fake_now = 1000ull * 1000 * kMs + uint64_t(f) * kFrame;
        const int by = (f & 1) ? 240 : 0;
        draw_frame(0, by);
        present_at(0, by);
        ASSERT_TRUE(framegen_cap.schedule_active) << "frame " << f;
        const int newest = framegen_cap.newest;
        const int k = w.capture[0].record == newest ? 0 : 1;
        ASSERT_EQ(w.capture[k].record, newest) << "frame " << f;
        EXPECT_NE(w.capture[1 - k].record, newest) << "frame " << f;
        EXPECT_EQ(w.capture[k].width, 320 * gl_state.internal_scale);
        EXPECT_EQ(w.capture[k].height, 240 * gl_state.internal_scale);
        EXPECT_EQ(w.capture[k].scale, gl_state.internal_scale);
        gl_render_timer(0, fake_now + 9 * kMs);
    }
    EXPECT_EQ(counts().generated, 4u);
    frame_generation_method(0);
}

TEST_F(FramegenProducer, WidescreenFramesDrawIntoTheGenerationTargetAndGiveTheSurfaceBack) {
    exec(RC_SET_WIDE_MODE, {426, 53});
    exec(RC_ADD_WIDE_SURFACE, {0});
    ASSERT_GE(gl_state.wide_current, 0);
    const int slot = gl_state.wide_current;
    const GLuint surface = gl_state.wide_slots[slot].fbo;
    ASSERT_NE(surface, 0u);
    const uint64_t first = pres_total();
    for (int f = 0; f < 6; ++f) {
        fake_now = 1000ull * 1000 * kMs + uint64_t(f) * kFrame;
        const int by = (f & 1) ? 240 : 0;
        draw_frame(0, by);
        const uint32_t words[4] = {0, uint32_t(by), 240, 0};
        const std::vector<uint8_t> rec = present_record_build(32, 4, words, OverlaySnapshot{});
        exec(RC_PRESENT_OVERSIZE_WIDE, rec.data(), uint32_t(rec.size()));
        gl_render_timer(0, fake_now + 9 * kMs);
        EXPECT_EQ(gl_state.wide_slots[slot].fbo, surface) << "frame " << f;
        EXPECT_EQ(gl_state.wide_current, slot) << "frame " << f;
    }
    EXPECT_EQ(framegen_cap.views[0].w, 320) << "the wide width less both margins";
    EXPECT_EQ(counts().generated, 3u) << (counts().last_reason ? counts().last_reason : "");
    const std::vector<int> paths = log_paths_since(first);
    const int generated = int(std::count(paths.begin(), paths.end(), int(PRESENT_PATH_GENERATED)));
    const int held = int(std::count(paths.begin(), paths.end(), int(PRESENT_PATH_HELD)));
    EXPECT_EQ(generated, 3);
    EXPECT_EQ(held, 3);
}

// A still scene whose vertices lie nearer than the in-between camera may come (depth 8 against a
// near limit of 16): the warp passes through geometry and the plan fails with that reason.
TEST_F(FramegenProducer, AWarpThroughGeometryFailsThePlan) {
    for (int f = 0; f < 6; ++f) {
        fake_now = 1000ull * 1000 * kMs + uint64_t(f) * kFrame;
        const int by = (f & 1) ? 240 : 0;
        draw_frame(0, by, 8);
        present_at(0, by);
        EXPECT_FALSE(framegen_cap.schedule_active) << "frame " << f;
        gl_render_timer(0, fake_now + 9 * kMs);
    }
    const FramegenProducerCounts c = counts();
    EXPECT_EQ(c.generated, 0u);
    EXPECT_EQ(c.planned, 0u);
    EXPECT_GE(c.solve_failed, 1u);
    ASSERT_NE(c.last_reason, nullptr);
    EXPECT_STREQ(c.last_reason, "camera passes through geometry");
    const FramegenPublished& p = framegen_published;
    EXPECT_EQ(p.rejected.get(), c.solve_failed);
    EXPECT_STREQ(p.reject_why.get(), "camera passes through geometry");
    EXPECT_EQ(p.verdict_ok.get(), 0);
    EXPECT_GT(p.clamped.get(), 0u);
    EXPECT_EQ(framegen_backoff.trips.get(), 0) << "a rejected solve does not arm the backoff";
    // The same scene farther away is generated.
    run_frames(6, 4);
    EXPECT_GT(counts().generated, 0u);
}

// The draw state named by its fields, for comparing the renderer's and the software rasterizer's
// copies before and after a generated frame.
std::vector<std::pair<std::string, double>> draw_state_fields() {
    const GlDrawState& d = gl_draw;
    const SoftRasterState& s = soft_state;
    const GlDepthEpoch& e = gl_depth;
    std::vector<std::pair<std::string, double>> v = {
        {"blend_on", d.blend_on}, {"blend_mode", d.blend_mode}, {"set_mask", d.set_mask},
        {"check_mask", d.check_mask}, {"texture_window", d.texture_window}, {"mod_r", d.mod_r},
        {"mod_g", d.mod_g}, {"mod_b", d.mod_b}, {"mod_attr", d.mod_attr}, {"precise_xy_on", d.precise_xy_on},
        {"precise_depth_valid", d.precise_depth_valid}, {"area_x0", d.area_x0}, {"area_y0", d.area_y0},
        {"area_x1", d.area_x1}, {"area_y1", d.area_y1}, {"offset_x", d.offset_x}, {"offset_y", d.offset_y},
        {"epoch_valid", e.valid}, {"epoch_clears", double(e.clears)},
        {"soft draw_left", s.draw_left}, {"soft draw_top", s.draw_top}, {"soft draw_right", s.draw_right},
        {"soft draw_bottom", s.draw_bottom}, {"soft blend_on", s.blend_on}, {"soft blend_mode", s.blend_mode},
        {"soft mask_set", s.mask_set}, {"soft mask_check", s.mask_check}, {"soft tw_mask_x", s.tw_mask_x},
        {"soft tw_mask_y", s.tw_mask_y}, {"soft tw_offset_x", s.tw_offset_x}, {"soft tw_offset_y", s.tw_offset_y},
        {"soft mod_r", s.mod_r}, {"soft mod_g", s.mod_g}, {"soft mod_b", s.mod_b}, {"soft raw_texture", s.raw_texture},
        {"soft precise_xy_valid", s.precise_xy_valid}, {"soft precise_depth_valid", s.precise_depth_valid},
        {"soft perspective_triangles", s.perspective_triangles}, {"soft wide_display_on", s.wide_display_on},
        {"soft wide_offset", s.wide_offset}, {"soft wide_clip_left", s.wide_clip_left},
        {"soft wide_clip_right", s.wide_clip_right}, {"soft wide_key", s.wide_key}};
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k);
        v.push_back({"px" + n, d.px[k]});
        v.push_back({"py" + n, d.py[k]});
        v.push_back({"pz" + n, d.pz[k]});
        v.push_back({"soft precise_x" + n, s.precise_x[k]});
        v.push_back({"soft precise_y" + n, s.precise_y[k]});
        v.push_back({"soft precise_w" + n, s.precise_w[k]});
    }
    return v;
}

// The ring's timer may run between a precise-position record and its primitive: the generated
// frame it draws leaves the draw state, the waiting precise values and the software rasterizer's
// copy of them as they were, and the real primitive still gets its precise positions.
TEST_F(FramegenProducer, AGeneratedFrameLeavesTheDrawStateAndItsSoftwareCopyAsTheyWere) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    framegen_set_rates(240.0, 60.0);   // three in-between frames: the later two come from the timer
    frame_generation(1);
    run_frames(0, 4);
    fake_now = 1000ull * 1000 * kMs + 4 * kFrame;
    draw_frame(0, 0);
    present_at(0, 0);
    ASSERT_TRUE(framegen_cap.schedule_active);
    // The game's next frame starts with a state unlike the re-rendered list's.
    exec(RC_SET_DRAW_AREA, {0, 240, 300, 470});
    exec(RC_SET_DRAW_OFFSET, {3, 245});
    exec(RC_SET_BLEND, {1, 2});
    exec(RC_SET_TEXTURE_WINDOW, {0x5A5A5});
    exec(RC_SET_MODULATION_COLOR, {128, 64, 32, 0});
    exec(RC_SET_PRECISE_XY, {1, 10 << 16, 250 << 16, 60 << 16, 250 << 16, 30 << 16, 290 << 16});
    float depths[3] = {500.0f, 600.0f, 700.0f};
    std::vector<int32_t> depth_words = {1};
    for (float z : depths) {
        int32_t w;
        std::memcpy(&w, &z, 4);
        depth_words.push_back(w);
    }
    exec(RC_SET_PRECISE_DEPTH, depth_words);
    const auto before = draw_state_fields();
    const uint64_t generated = counts().generated;
    fake_now += kFrame / 4;
    gl_render_timer(0, fake_now);
    ASSERT_EQ(counts().generated, generated + 1) << "an in-between frame was drawn";
    const auto after = draw_state_fields();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i].second, after[i].second) << before[i].first;
    // The waiting triangle draws at its precise positions: half a pixel matters nowhere here, so
    // the check is that the values reached it (the renderer clears them once it is submitted).
    EXPECT_TRUE(gl_draw.precise_xy_on);
    EXPECT_FLOAT_EQ(gl_draw.px[1], 60.0f);
    exec(RC_DRAW_TRIANGLE_FLAT, {10, 250, 60, 250, 30, 290, 0x7FFF});
    EXPECT_FALSE(gl_draw.precise_xy_on);
}

// Everything the statistics list for the producer is published as the frames go by, and the
// statistics fragment of the "frame_gen" command shows it.
TEST_F(FramegenProducer, TheProducersValuesArePublishedForTheStatistics) {
    framegen_raise_guest_late();   // nothing generated yet: it does not count
    run_frames(0, 6);
    const FramegenPublished& p = framegen_published;
    const FramegenProducerCounts c = counts();
    ASSERT_GT(c.generated, 0u);
    EXPECT_EQ(p.flips.get(), 6u);
    EXPECT_EQ(p.real.get(), 6u) << "each real frame shown once, straight or held";
    EXPECT_EQ(p.generated.get(), c.generated);
    EXPECT_EQ(p.ignored_late.get(), 1u);
    EXPECT_EQ(p.swaps.get(), present_swap_count());
    EXPECT_GT(p.swaps.get(), 0u);
    EXPECT_GT(p.pairs.get(), 0u);
    EXPECT_GT(p.inliers.get(), 0u);
    EXPECT_DOUBLE_EQ(p.q[0].get(), 1.0) << "a still camera";
    EXPECT_EQ(p.verdict_ok.get(), 1);
    EXPECT_STREQ(p.noplan_why.get(), "older list invalid") << "the first frames had no pair yet";
    EXPECT_EQ(p.rejected.get(), 0u) << "a missing pair is no rejected solve";
    uint64_t gen = 0, samples = 0, total = 0;
    framegen_cost_snapshot(&gen, &samples, &total);
    EXPECT_EQ(samples, c.generated) << "without GPU queries each frame's CPU time is its cost";
    // A schedule of three in-between frames cut short by the next real frame.
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    framegen_set_rates(240.0, 60.0);
    frame_generation(1);
    run_frames(10, 4);
    fake_now = 1000ull * 1000 * kMs + 14 * kFrame;
    draw_frame(0, 0);
    present_at(0, 0);
    ASSERT_TRUE(framegen_cap.schedule_active);
    const uint64_t flushed = p.flushed.get();
    draw_frame(0, 240);
    present_at(0, 240);
    EXPECT_EQ(p.flushed.get(), flushed + 1);
    char text[4096];
    const size_t n = framegen_stats_json(text, sizeof text);
    ASSERT_GT(n, 0u);
    const std::string json(text, n);
    for (const std::string& want : std::vector<std::string>{"\"flips\":" + std::to_string(p.flips.get()),
                                    "\"real\":" + std::to_string(p.real.get()),
                                    "\"flushed\":" + std::to_string(p.flushed.get()),
                                    "\"swaps\":" + std::to_string(p.swaps.get()), "\"ignored_late\":1",
                                    "\"pairs\":" + std::to_string(p.pairs.get()), "\"verdict_ok\":1"})
        EXPECT_NE(json.find(want), std::string::npos) << want << " in " << json;
}

// With the present thread on, the finished frames go to its slots in the same order: each real
// frame is followed by its generated frame and then the held real frame, and the present thread
// shows every slot handed to it.
TEST_F(FramegenProducer, WithThePresentThreadEachFrameGoesOutInOrder) {
    if (!present_slots_start(3)) GTEST_SKIP() << "no present thread on this GL";
    run_frames(0, 4);
    const uint64_t first = pres_total(), submitted = present_slots_submitted(), generated = counts().generated;
    for (int f = 4; f < 8; ++f) {
        fake_now = 1000ull * 1000 * kMs + uint64_t(f) * kFrame;
        const int by = (f & 1) ? 240 : 0;
        draw_frame(0, by);
        present_at(0, by);
        EXPECT_TRUE(framegen_cap.schedule_active) << "frame " << f;
        EXPECT_EQ(gl_render_timer(0, fake_now + kFrame / 2), 0u) << "frame " << f;
    }
    EXPECT_EQ(counts().generated - generated, 4u);
    const std::vector<int> want = {PRESENT_PATH_OVERSIZE, PRESENT_PATH_GENERATED, PRESENT_PATH_HELD,
                                   PRESENT_PATH_OVERSIZE, PRESENT_PATH_GENERATED, PRESENT_PATH_HELD,
                                   PRESENT_PATH_OVERSIZE, PRESENT_PATH_GENERATED, PRESENT_PATH_HELD,
                                   PRESENT_PATH_OVERSIZE, PRESENT_PATH_GENERATED, PRESENT_PATH_HELD};
    EXPECT_EQ(log_paths_since(first), want);
    // The real present went into the held image; the generated and the held frame were handed over.
    EXPECT_EQ(present_slots_submitted() - submitted, 8u);
    PresentThreadStats ps{};
    present_thread_stats(&ps);
    for (int i = 0; i < 5000 && ps.presents < ps.submits; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        present_thread_stats(&ps);
    }
    EXPECT_EQ(ps.presents, ps.submits) << "every slot was shown";
    gl_stop_present_thread();
}

// ---- The frame timing of the executor ----------------------------------------------------------

// Each reading of this clock is one millisecond later than the one before.
uint64_t stepped_now = 0;
uint64_t stepping_clock() { return stepped_now += kMs; }

// What a frame costs the render thread leaves out the time presentation spent swapping; while a
// generated frame suspends the timing, its swaps are inside the excluded time already and are not
// taken off twice.
TEST(FramegenFrameTiming, SwapsAreLeftOutOfAFramesCostOnce) {
    std::vector<uint16_t> vram;
    gl_threaded_reset();
    if (gl_test_backend(vram) == nullptr) GTEST_SKIP() << "no video";
    const PFNGLBEGINQUERYPROC begin_query = gl_fn.BeginQuery;
    gl_fn.BeginQuery = nullptr;   // CPU timing only: the cost is counted at the frame's close
    framegen_clock_ns = stepping_clock;
    gl_executor_reset();
    const int old_flag = framegen_set_active(1);
    auto frame_cost_ms = [](auto&& body) {
        GlRenderCost before{}, after{};
        gl_render_cost_get(&before);
        body();
        gl_render_cost_get(&after);
        EXPECT_EQ(after.frames, before.frames + 1);
        return double(after.cost_ns - before.cost_ns) / double(kMs);
    };
    const uint32_t zero = 0;
    // Clock readings: open, the swap's two, close: 3 ms, of which 1 ms swapping.
    EXPECT_EQ(frame_cost_ms([&] {
                  exec(RC_SET_BLEND, {0, 0});   // opens the frame
                  present_swap();
                  exec(RC_FRAME_COST_MARK, &zero, 4);
              }),
              2.0);
    // Open, a swap (1 ms), suspension (3 ms, holding a 1 ms swap), close: 7 ms spent, 3 excluded,
    // 1 ms swapping outside the suspension.
    EXPECT_EQ(frame_cost_ms([&] {
                  exec(RC_SET_BLEND, {0, 0});
                  present_swap();
                  gl_frame_timing_suspend();
                  present_swap();
                  gl_frame_timing_resume();
                  exec(RC_FRAME_COST_MARK, &zero, 4);
              }),
              3.0);
    framegen_set_active(old_flag);
    framegen_clock_ns = monotonic_ns;
    gl_fn.BeginQuery = begin_query;
    gl_executor_reset();
    gl_test_backend_end();
    gl_threaded_reset();
}

// ---- The real render thread --------------------------------------------------------------------

TEST(FramegenRenderThread, ThreadedRunCountsRepeatsAndCadence) {
    std::vector<uint16_t> vram;
    gl_threaded_reset();
    if (gl_test_backend(vram) == nullptr) GTEST_SKIP() << "no video";
    framegen_settings_reset();
    framegen_capture_free();
    framegen_set_rates(120.0, 60.0);
    ASSERT_TRUE(gl_start_render_thread(2));
    frame_generation(1);   // syncs: the next boundary hands the context back
    gl_end_frame();
    const RenderBackendOps* t = gl_backend_ops();
    for (int f = 0; f < 6; ++f) {
        const int by = (f & 1) ? 240 : 0;
        t->set_draw_area(0, by, 319, by + 239);
        t->fill(0, by, 320, 240, uint16_t(f));
        t->draw_triangle_flat(10, by + 10, 200, by + 20, 100, by + 200, 0x7FFF);
        const uint32_t words[6] = {0, uint32_t(by), 320, 240, 0, 0};
        for (int p = 0; p < 2; ++p) ASSERT_TRUE(present_encode(31, 6, words));
        gl_end_frame();
    }
    render_thread_drain();
    const FramegenProducerCounts c = counts();
    EXPECT_EQ(c.real, 6u);
    EXPECT_EQ(c.repeats, 6u);
    EXPECT_EQ(c.cadence, 2);
    frame_generation(0);
    gl_threaded_leave();
    framegen_capture_free();
    framegen_settings_reset();
    gl_test_backend_end();
    gl_threaded_reset();
}

}  // namespace
