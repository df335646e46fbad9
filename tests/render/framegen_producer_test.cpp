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

#include "gl_testlib.h"
#include "render/framegen_frame_ops.h"
#include "render/framegen_producer.h"
#include "render/framegen_reproject.h"
#include "render/framegen_settings.h"
#include "render/gl_backend.h"
#include "render/gl_coherence.h"
#include "render/gl_entry.h"
#include "render/gl_state.h"
#include "render/gl_threaded.h"
#include "render/present.h"
#include "render/present_log.h"
#include "render/present_record.h"
#include "platform/clock.h"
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
// each with the view capture of its three corners (view-space positions at depth 1000).
void draw_frame(int bx, int by) {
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
                    v.pos[3 * k] = (sx - 160) * 4, v.pos[3 * k + 1] = (sy - 120) * 4, v.pos[3 * k + 2] = 1000;
                    v.proj[k] = 250;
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
