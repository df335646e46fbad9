// Threaded mode of the OpenGL renderer. Encoder cases run the threaded table against a ring whose
// execute callback only records what arrives (no GL); executor cases feed gl_execute_record
// through a ring; the GL cases start the real render thread on the hidden test window.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/thread_testlib.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present_record.h"
#include "render/present/presentation.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/backend.h"

namespace {

// One record as the render thread received it. It is a copy, because the payload pointer leads
// into ring memory that later records overwrite.
struct Rec {
    int16_t opcode, flags;
    uint32_t total;
    std::vector<uint32_t> words;   // the first 16 payload words
};

// Guards recs, which the render thread fills and the test thread copies out in drained().
std::mutex rec_mutex;
std::vector<Rec> recs;

// Runs on the render thread for each record. The size is divided down to whole words and capped at
// 16, so a whole-VRAM upload leaves only its first 64 bytes here while total still holds its full
// size. memcpy reads the words without assuming any alignment of p.
void record_execute(uint64_t, const RenderCommandHeader* h, const uint8_t* p) {
    Rec r{h->opcode, h->flags, h->total_size, {}};
    for (uint32_t i = 0; i < h->payload_size / 4 && i < 16; ++i) {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        r.words.push_back(v);
    }
    // Taken only once the record is complete, so the lock covers nothing but the append.
    std::lock_guard<std::mutex> g(rec_mutex);
    recs.push_back(r);
}
// There is no GL context to hand over, but render_thread_start refuses a configuration with a null
// make_current.
void no_make_current(uint64_t, int) {}

// Threaded mode on without GL: the encoders write into a ring that records.
class GlThreadedEncoders : public testing::Test {
protected:
    // Both resets come first, since the fields set below would otherwise be cleared again. The
    // scale is set twice because the encoders work from the producer's own copies, not from
    // gl_state. recs can be cleared without the lock, as no render thread runs yet.
    void SetUp() override {
        gl_threaded_reset();
        gl_state_reset();
        gl_state.gl_ready = true;
        gl_state.internal_scale = 2;
        gl_threaded.on = true;
        gl_threaded.copies.scale = 2;
        recs.clear();
        // A record may take at most half the ring. The whole-VRAM upload is 1,048,608 bytes, so
        // the ring has to be larger than 2 MiB; 32 MiB leaves plenty of room.
        const RenderThreadConfig c{32u << 20, 2, record_execute, no_make_current, 0, nullptr};
        ASSERT_EQ(render_thread_start(&c), 1);
    }
    // The thread stops before the resets, so no record executes while the state is being cleared.
    void TearDown() override {
        render_thread_stop();
        gl_threaded_reset();
        gl_state_reset();
    }
    const RenderBackendOps& ops() { return *gl_threaded_backend_ops(); }
    // Waits until everything queued has executed, then returns a copy, so records that arrive
    // later don't change what the test looks at.
    std::vector<Rec> drained() {
        render_thread_drain();
        std::lock_guard<std::mutex> g(rec_mutex);
        return recs;
    }
};

// The producer's copies change during the call itself, so they are checked here before any drain.
// The ring is compared at the end to show that each call was queued as well.
TEST_F(GlThreadedEncoders, WideModeAndSurfacesFollowWhatIsQueued) {
    GlProducerCopies& c = gl_threaded.copies;
    ops().set_wide_mode(428, 54);
    EXPECT_EQ(c.wide_width, 428);
    EXPECT_EQ(c.wide_margin, 54);
    for (int x : {0, 320, 640, 768}) ops().add_wide_surface(x);
    EXPECT_EQ(c.wide_surface_current, 1);
    EXPECT_EQ((std::vector<int>{c.wide_x[0], c.wide_x[1], c.wide_x[2], c.wide_x[3]}),
              (std::vector<int>{0, 320, 640, 768}));
    // The copies have four places for surface positions, all taken by now. The position is still
    // sent on, but the current surface counts as unknown, hence 0.
    ops().add_wide_surface(896);   // a fifth: not tracked, still queued
    EXPECT_EQ(c.wide_surface_current, 0);
    ops().add_wide_surface(320);   // tracked already
    EXPECT_EQ(c.wide_surface_current, 1);
    ops().wide_reset();
    EXPECT_EQ(c.wide_surface_current, 0);
    // The margin of 54 is dropped along with the width: both read 0 afterwards, and each tracked
    // position returns to -1, the mark of a free place.
    ops().set_wide_mode(0, 54);    // width 0 clears every tracked x
    EXPECT_EQ(c.wide_width, 0);
    EXPECT_EQ(c.wide_margin, 0);
    for (int v : c.wide_x) EXPECT_EQ(v, -1);
    // The present parameters are left out of the comparison because the encoder adds them on its
    // own; the next case checks where they go. That leaves nine records: two mode changes, six
    // surfaces and one reset.
    const std::vector<Rec> r = drained();
    std::vector<int> ops_seen;
    for (const Rec& x : r)
        if (x.opcode != RC_PRESENT_PARAMS) ops_seen.push_back(x.opcode);
    EXPECT_EQ(ops_seen, (std::vector<int>{RC_SET_WIDE_MODE, RC_ADD_WIDE_SURFACE, RC_ADD_WIDE_SURFACE,
                                          RC_ADD_WIDE_SURFACE, RC_ADD_WIDE_SURFACE, RC_ADD_WIDE_SURFACE,
                                          RC_ADD_WIDE_SURFACE, RC_WIDE_RESET, RC_SET_WIDE_MODE}));
}

// Three drawing calls and one mode change give five records, since the present parameters are sent
// once on their own. Bit 0 of the flags marks a valid site tag, and a tag stays within the low
// four bits.
TEST_F(GlThreadedEncoders, DrawingRecordsCarryTheSiteTagAndWideAnswersGoFirst) {
    ops().set_wide_mode(428, 54);
    ops().draw_triangle_flat(0, 0, 10, 0, 0, 10, 1);
    ops().draw_rect_flat(0, 0, 4, 4, 1);
    ops().fill(0, 0, 4, 4, 1);
    const std::vector<Rec> r = drained();
    ASSERT_EQ(r.size(), 5u);
    // The wide width is positive from set_wide_mode on: the answers go ahead of its record.
    EXPECT_EQ(r[0].opcode, RC_PRESENT_PARAMS) << "sent once, when the answers first differ";
    EXPECT_EQ(r[0].words.size(), 3u);
    EXPECT_EQ(r[1].opcode, RC_SET_WIDE_MODE);
    EXPECT_EQ(r[2].opcode, RC_DRAW_TRIANGLE_FLAT);
    EXPECT_EQ(r[2].flags & 1, 1) << "a valid tag with a wide width";
    EXPECT_EQ(r[2].flags & ~0xF, 0);
    EXPECT_EQ(r[3].flags & 1, 1);
    EXPECT_EQ(r[4].opcode, RC_FILL);
    EXPECT_EQ(r[4].flags, 0) << "only drawing records are tagged";
}

// Fitting depends on scale: at 2 the larger surface is 512 x 2 = 1024, exactly the limit, and at 3
// it is 1536. The scale is changed directly in the copies, so no other record is involved.
TEST_F(GlThreadedEncoders, SurfaceBeyondTheGpuLimitIsNotTracked) {
    gl_state.gpu_max_dim = 1024;   // 428 x 2 fits, 512 x 2 fits; at scale 3 512 x 3 does not
    ops().set_wide_mode(428, 54);
    ops().add_wide_surface(0);
    EXPECT_EQ(gl_threaded.copies.wide_surface_current, 1);
    gl_threaded.copies.scale = 3;
    ops().add_wide_surface(320);
    EXPECT_EQ(gl_threaded.copies.wide_surface_current, 0);
    ops().wide_fill(640, 0, 10, 0);   // does not fit either: not recorded
    // Place 0 holds the surface at x 0. Place 1 is still free, so neither 320 nor 640 was taken
    // up.
    EXPECT_EQ(gl_threaded.copies.wide_x[1], -1);
}

// Six records are expected for eight calls: get_draw_area and get_scale are answered from the
// copies and queue nothing. The zero acquires at the end show that none of the calls took the
// context either.
TEST_F(GlThreadedEncoders, PayloadsQueriesAndTheWholeVramUpload) {
    ops().set_draw_area(10, 20, 300, 200);
    int a[4] = {};
    ops().get_draw_area(&a[0], &a[1], &a[2], &a[3]);   // from the copies, no sync
    EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}), (std::vector<int>{10, 20, 300, 200}));
    EXPECT_EQ(ops().get_scale(), 2);
    ops().draw_triangle_flat(1, 2, 3, 4, 5, 6, 0xFFFF);
    ops().set_precise_depth(1, 0.5f, 1.0f, 2.0f);
    std::vector<uint16_t> all(1024 * 512, 0x1234);
    ops().upload(0, 0, 1024, 512, all.data());
    ops().upload(5, 5, 0, 3, nullptr);   // nothing to carry: four words
    ops().hd_texture_event(3, 1, 2, 3, 4, 5, 6);
    const std::vector<Rec> r = drained();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[5].opcode, RC_HD_TEXTURE_EVENT);
    EXPECT_EQ(r[5].words, (std::vector<uint32_t>{3, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r[0].opcode, RC_SET_DRAW_AREA);
    EXPECT_EQ(r[1].opcode, RC_DRAW_TRIANGLE_FLAT);
    EXPECT_EQ(r[1].flags, 0) << "no wide width: no site tag";
    EXPECT_EQ(r[1].words, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 0xFFFF}));
    // Floats travel as their raw bits in the payload words. Word 0 is the first argument, so word
    // 2 is the second depth, 1.0.
    float z1 = 0;
    std::memcpy(&z1, &r[2].words[2], 4);
    EXPECT_EQ(z1, 1.0f);
    EXPECT_EQ(r[3].opcode, RC_UPLOAD);
    // 16 bytes of header, 16 for the four rectangle words and 1024 x 512 x 2 = 1,048,576 of
    // pixels. The empty upload below has only the first two parts, 32 bytes.
    EXPECT_EQ(r[3].total, 1048608u);
    EXPECT_EQ(r[4].total, 32u);
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_EQ(st.acquires, 0u);
}

// When the ring refuses a record, the encoder syncs and carries out the call on the calling
// thread, so order is kept and nothing is lost. The context then stays with the caller until it is
// released. Only the second set_blend reaches the ring, hence the single record at the end.
TEST_F(GlThreadedEncoders, RefusedRecordsRunDirectlyAfterASync) {
    gl_threaded.refuse_next = 1;
    ops().set_blend(1, 2);   // refused: synced and stored directly
    EXPECT_EQ(gl_threaded.refused_direct, 1u);
    EXPECT_TRUE(render_thread_context_held());
    SyncLogEntry e{};
    ASSERT_EQ(render_thread_recent_syncs(&e, 1), 1);
    EXPECT_STREQ(e.reason, "ring_refused");
    render_thread_release();
    ops().set_blend(0, 1);   // queued again
    const std::vector<Rec> r = drained();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].opcode, RC_SET_BLEND);
}

// Records through the real executor, with a blocking first record so frames queue up behind.
std::atomic<int> gate{1};
// Opcode 99 is handled here and never reaches the executor. While it spins, the render thread
// consumes nothing, so the producer can queue several frames behind it.
void gated_execute(uint64_t c, const RenderCommandHeader* h, const uint8_t* p) {
    if (h->opcode == 99) {
        while (!gate.load()) std::this_thread::yield();
        return;
    }
    gl_execute_record(c, h, p);
}

// A present is dropped when at least two frames are queued behind it and the one before was not
// dropped. With 4 behind, the second is shown because the first was dropped; with 1 or 0 behind,
// the last two are shown in any case.
TEST(GlExecutor, PresentsAlternateWhileTwoFramesAreQueued) {
    gl_threaded_reset();
    gl_state_reset();
    gl_executor_reset();
    // The limit of 8 frames must stay above the 6 queued below. With a lower one,
    // render_thread_end_frame would wait for a frame to finish while the gate, opened only after
    // the loop, is still closed.
    const RenderThreadConfig c{1u << 20, 8, gated_execute, no_make_current, 0, nullptr};
    ASSERT_EQ(render_thread_start(&c), 1);
    gate = 0;
    const uint32_t zero = 0;
    ASSERT_TRUE(gl_ring_put(99, 0, &zero, 1));
    const uint32_t words[6] = {0, 0, 320, 240, 0, 0};
    const std::vector<uint8_t> rec = present_record_build(31, 6, words, OverlaySnapshot{});
    // Each frame holds one present and two records without effect, which must not disturb the
    // count of dropped presents.
    for (int f = 0; f < 6; ++f) {
        ASSERT_TRUE(gl_ring_put_bytes(RC_PRESENT_OVERSIZE, 0, rec.data(), rec.size()));
        ASSERT_TRUE(gl_ring_put(RC_NONE, 0, &zero, 1));        // consumed without effect
        ASSERT_TRUE(gl_ring_put(120, 0, &zero, 1));            // unknown: ignored
        render_thread_end_frame();
    }
    gate = 1;
    render_thread_drain();
    // Queued behind at each present: 5, 4, 3, 2, 1, 0 -> dropped, shown, dropped, shown, shown, shown.
    EXPECT_EQ(gl_presents_stale(), 2u);
    render_thread_stop();
}

// ---- With GL: the real render thread ---------------------------------------------------------

class GlThreadedMode : public testing::Test {
protected:
    // The main VRAM image the backend works on. The cases compare gl_state.cpu_vram with its
    // address to tell whether the main image or the shadow is in use.
    std::vector<uint16_t> vram;
    const RenderBackendOps* direct = nullptr;
    void SetUp() override {
        gl_threaded_reset();
        direct = gl_test_backend(vram);
        ASSERT_NE(direct, nullptr);
    }
    // The flag is cleared here as well because a case that ends early at a failed ASSERT may leave
    // it set.
    void TearDown() override {
        gl_coh.display24_active = false;
        gl_test_backend_end();
        gl_threaded_reset();
    }
};

// The frame limit is held to 1 through 8: 0 becomes 1, 20 becomes 8 and 3 stays. Starting again
// while on reports success. Entering switches the backend table and points cpu_vram at the shadow;
// leaving undoes both.
TEST_F(GlThreadedMode, EntryClampsFramesInFlight) {
    for (auto [frames, want] : {std::pair{0, 1u}, {20, 8u}, {3, 3u}}) {
        ASSERT_TRUE(gl_start_render_thread(frames)) << frames;
        EXPECT_TRUE(gl_start_render_thread(frames)) << "already on";
        EXPECT_EQ(gl_backend_ops(), gl_threaded_backend_ops());
        RenderThreadStats st{};
        render_thread_stats(&st);
        EXPECT_EQ(st.max_frames, want) << frames;
        EXPECT_EQ(gl_state.cpu_vram, gl_threaded.vram_shadow);
        gl_threaded_leave();
        EXPECT_EQ(gl_state.cpu_vram, vram.data());
        EXPECT_EQ(gl_backend_ops(), gl_direct_backend_ops());
    }
    // From here on the mode is off, and each start is judged by the flags alone. HD texture mode
    // by itself is accepted; it refuses only together with an open upload bracket.
    gl_state.cpu_auth_dual = true;
    EXPECT_FALSE(gl_start_render_thread(2)) << "CPU-authoritative dual mode";
    gl_state.cpu_auth_dual = false;
    gl_state.hd_texture_mode = true;
    gl_threaded.hd_upload_open = true;
    EXPECT_FALSE(gl_start_render_thread(2)) << "HD texture mode inside an upload bracket";
    gl_threaded.hd_upload_open = false;
    EXPECT_TRUE(gl_start_render_thread(2)) << "HD texture mode without a bracket";
    gl_threaded_leave();
    gl_state.hd_texture_mode = false;
}

// Both calls sync, so this thread holds the context afterwards, and the next eligible frame end
// gives it back. After init the main image is the new buffer.
TEST_F(GlThreadedMode, InitAndAnHdUploadBracketTakeTheContext) {
    ASSERT_TRUE(gl_start_render_thread(2));
    const RenderBackendOps* t = gl_backend_ops();
    std::vector<uint16_t> other(1024 * 512, 0);
    t->init(other.data());
    SyncLogEntry e{};
    ASSERT_EQ(render_thread_recent_syncs(&e, 1), 1);
    EXPECT_STREQ(e.reason, "init");
    EXPECT_EQ(gl_threaded.vram_main, other.data());
    gl_end_frame();
    EXPECT_FALSE(render_thread_context_held());
    gl_state.hd_texture_mode = true;
    t->hd_upload(1);
    EXPECT_TRUE(gl_hd_upload_bracket_open());
    ASSERT_EQ(render_thread_recent_syncs(&e, 1), 1);
    EXPECT_STREQ(e.reason, "hd_upload");
    gl_end_frame();   // the bracket is open: HD texture mode keeps the frame ineligible
    EXPECT_TRUE(render_thread_context_held());
    t->hd_upload(0);
    gl_end_frame();
    EXPECT_FALSE(render_thread_context_held());
    gl_state.hd_texture_mode = false;
    gl_threaded_leave();
}

// The fill colour changes with every frame, and the drain makes sure each frame has run before the
// cost is read. The loop ends at the first counted frame and gives up after 400.
TEST_F(GlThreadedMode, FrameCostIsMeasuredBetweenFrameMarks) {
    ASSERT_TRUE(gl_start_render_thread(2));
    framegen_set_active(1);
    // With GPU timer queries a frame is counted once its results are in, a few frames later.
    GlRenderCost cost{};
    for (int f = 0; f < 400 && cost.frames == 0; ++f) {
        gl_backend_ops()->fill(0, 0, 64, 64, uint16_t(f));
        gl_backend_ops()->draw_rect_flat(8, 8, 32, 32, 0x7FFF);
        gl_end_frame();
        render_thread_drain();
        gl_render_cost_get(&cost);
    }
    framegen_set_active(0);
    gl_threaded_leave();
    EXPECT_GE(cost.frames, 1u);
    EXPECT_GE(cost.avg_cost_s, 0.0);
    EXPECT_GE(cost.cost_ns, cost.cpu_cost_ns);
}

// A frame end in 24-bit display mode takes the context, and the render thread gets it back at the
// first frame end after the mode is off.
TEST_F(GlThreadedMode, IneligibleBoundarySyncsAndAnEligibleOneHandsBack) {
    ASSERT_TRUE(gl_start_render_thread(2));
    gl_coh.display24_active = true;
    gl_end_frame();
    EXPECT_TRUE(render_thread_context_held());
    SyncLogEntry e{};
    ASSERT_EQ(render_thread_recent_syncs(&e, 1), 1);
    EXPECT_STREQ(e.reason, "ineligible");
    gl_end_frame();   // still ineligible: the emulation thread keeps the context
    EXPECT_TRUE(render_thread_context_held());
    gl_coh.display24_active = false;
    gl_end_frame();
    EXPECT_FALSE(render_thread_context_held());
    char json[4096];
    const int n = gl_render_thread_stats_json(json, sizeof json);
    // The return value is the length of the text without its terminator.
    EXPECT_EQ(n, int(std::strlen(json)));
    EXPECT_NE(std::string(json).find("\"reason\":\"ineligible\""), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("],\"present_thread\":{"), std::string::npos) << json;
    gl_threaded_leave();
}

// After a sync both sides work on the main image, so the shadow goes stale. The frame end has to
// copy the image before the render thread takes over again; the changed pixel, row 5 and column 7,
// shows that it did.
TEST_F(GlThreadedMode, SettingsSyncCopiesVramIntoTheShadowAtTheBoundary) {
    ASSERT_TRUE(gl_start_render_thread(2));
    gl_sync("set_something");
    EXPECT_EQ(gl_state.cpu_vram, vram.data()) << "after a sync the main image is in use";
    vram[5 * 1024 + 7] = 0x4321;   // the GPU side writes its image meanwhile
    gl_end_frame();
    EXPECT_FALSE(render_thread_context_held());
    EXPECT_EQ(gl_state.cpu_vram, gl_threaded.vram_shadow);
    EXPECT_EQ(gl_threaded.vram_shadow[5 * 1024 + 7], 0x4321);
    gl_threaded_leave();
}

TEST_F(GlThreadedMode, StatisticsTextWithAnEmptySyncLog) {
    ASSERT_TRUE(gl_start_render_thread(2));
    char json[4096];
    gl_render_thread_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"recent_acquires\":[],\"present_thread\":{\"active\":0"), std::string::npos)
        << json;
    // rfind with position 0 matches only at the very start, so this checks how the text begins.
    EXPECT_EQ(std::string(json).rfind("\"active\":1,\"held\":0,\"max_frames\":2", 0), 0u) << json;
    // With too small a buffer the result stays below its size, so it is not the length the full
    // text would have had.
    char tiny[8];
    EXPECT_LT(gl_render_thread_stats_json(tiny, sizeof tiny), 8);
    gl_threaded_leave();
}

}  // namespace
