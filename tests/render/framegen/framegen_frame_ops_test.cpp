// The render-thread frame operations over a hand-built capture state: sealing a view's capture
// list (primitive index, entry map, sealed view data), the rotation of the four lists with and
// without a generation schedule, allocation failure, and showing the held real frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl_testlib.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/present/present_log.h"

namespace {

FramegenJournalRecord journal(int32_t entry, uint32_t identity, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    FramegenJournalRecord r{};
    r.entry = entry;
    r.identity = identity;
    r.view_bytes[0] = 0x11111111u * uint32_t(entry + 1);
    for (int k = 0; k < 3; ++k) {
        r.x[k] = float(x1 + 10 * k);
        r.y[k] = float(y1 + 5 * k);
    }
    for (int k = 0; k < 12; ++k) r.view_values[k] = float(entry * 100 + k);
    r.area[0] = x1, r.area[1] = y1, r.area[2] = x2, r.area[3] = y2;
    return r;
}

// A capture state recording list 0 for view {320, 0, 320, 240} with `entries` captured entries.
void hand_built(const std::vector<FramegenJournalRecord>& recs, int entries) {
    framegen_capture_free();
    framegen_capture_reset();
    FramegenCapture& c = framegen_cap;
    c.views[0] = FramegenView{320, 0, 320, 240};
    c.view_count = 1;
    c.current_view = 0;
    c.lists[0].record_count = entries;
    c.journal = static_cast<FramegenJournalRecord*>(std::malloc(sizeof(FramegenJournalRecord) * recs.size() + 1));
    if (!recs.empty()) std::memcpy(c.journal, recs.data(), sizeof(FramegenJournalRecord) * recs.size());
    c.journal_count = c.journal_capacity = uint32_t(recs.size());
}

class FramegenFrameOps : public testing::Test {
protected:
    void SetUp() override { gl_state_reset(); }
    void TearDown() override {
        framegen_fail_alloc_after(0);
        framegen_capture_free();
    }
};

TEST_F(FramegenFrameOps, SealingBuildsThePrimitiveIndexOfTheView) {
    gl_state.internal_scale = 3;
    gl_state.wide_width = 428;
    gl_state.wide_margin = 54;
    hand_built({journal(0, 0xAAAA, 330, 10, 400, 90),      // inside
                journal(1, 0xBBBB, 0, 0, 319, 239),        // ends one column left of the view
                journal(3, 0xCCCC, 100, 200, 320, 250),    // reaches x = 320: meets it
                journal(4, 0xDDDD, 640, 0, 700, 10)},      // starts at the view's right edge
               5);
    framegen_view_finish();
    const FramegenFrameRecord& l = framegen_cap.lists[0];
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ((std::vector<int>{l.display_x, l.display_y, l.display_w, l.display_h}),
              (std::vector<int>{320, 0, 320, 240}));
    EXPECT_EQ(l.wide_width, 428);
    EXPECT_EQ(l.wide_x_offset, 54);
    EXPECT_EQ(l.internal_scale, 3);
    ASSERT_EQ(l.prims.count, 2u);
    const FramegenPrimRecord& p = l.prims.records[1];
    EXPECT_EQ(p.command, 3);
    const int32_t a[4] = {100 - 320, 200, 0, 250};
    uint32_t aw[4];
    std::memcpy(aw, a, sizeof aw);
    EXPECT_EQ(p.prim_key, framegen_hash_words(0xCCCC, aw, 4));
    EXPECT_EQ(p.view_key, framegen_hash_words(0x811C9DC5u, aw, 4));
    EXPECT_EQ((std::vector<float>{p.view[0], p.view[1], p.view[2], p.view[3]}),
              (std::vector<float>{-220.f, 200.f, 0.f, 250.f}));
    EXPECT_EQ(p.vkey[0], 0x44444444u);
    EXPECT_EQ(p.sx[1], 110.f - 320.f);
    EXPECT_EQ(p.sy[2], 210.f);
    EXPECT_EQ(p.pos[0], 300.f);
    EXPECT_EQ(p.proj[2], 311.f);
    EXPECT_EQ((std::vector<int>(l.prim_index, l.prim_index + 5)), (std::vector<int>{0, -1, -1, 1, -1}));
    // The next list opens empty with the live start state.
    EXPECT_EQ(framegen_cap.newest, 0);
    EXPECT_EQ(framegen_cap.older, -1);
    EXPECT_EQ(framegen_cap.recording, 1);
    EXPECT_EQ(framegen_cap.journal_count, 0u);
    EXPECT_EQ(framegen_cap.lists[1].valid, 0);
}

TEST_F(FramegenFrameOps, ListsRotateAroundTheTwoNewestAndTheGeneratedPair) {
    hand_built({}, 0);
    FramegenCapture& c = framegen_cap;
    const int expect_next[] = {1, 2, 0, 1};
    for (int want : expect_next) {
        framegen_view_finish();
        EXPECT_EQ(c.recording, want);
    }
    EXPECT_EQ(c.newest, 0);
    EXPECT_EQ(c.older, 2);
    // Sealing 1 makes 1 and 0 the newest two; with a schedule using lists 2 and 3 nothing is free:
    // the held frame is shown (ending the schedule, counted as cut short once all planned frames
    // were shown) and the lowest list outside the newest two is taken.
    c.schedule_active = true;
    c.gen_pair[0] = 2;
    c.gen_pair[1] = 3;
    c.planned = 2;
    c.next_index = 2;
    framegen_view_finish();
    EXPECT_FALSE(c.schedule_active);
    EXPECT_EQ(c.cut_short, 1u);
    EXPECT_EQ(c.recording, 2);
}

TEST_F(FramegenFrameOps, InvalidatedAndFailedListsSealInvalid) {
    hand_built({journal(0, 1, 330, 10, 400, 90)}, 1);
    framegen_cap.invalidate_on_seal[0] = true;
    framegen_view_finish();
    EXPECT_EQ(framegen_cap.lists[0].valid, 0);
    EXPECT_FALSE(framegen_cap.invalidate_on_seal[0]);
    hand_built({journal(0, 1, 330, 10, 400, 90)}, 1);
    framegen_fail_alloc_after(1);   // the entry map cannot grow
    framegen_view_finish();
    EXPECT_EQ(framegen_cap.lists[0].valid, 0);
    EXPECT_EQ(framegen_cap.recording, 1) << "the lists still rotate";
}

TEST(FramegenPresentHeld, ShowsTheHeldFrameOnceAndSwaps) {
    std::vector<uint16_t> vram;
    if (gl_test_backend(vram) == nullptr) GTEST_SKIP() << "no OpenGL context";
    GLuint tex = gl_create_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint fbo = 0;
    gl_create_fbo(&fbo, tex, 0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    framegen_capture_free();
    FramegenCapture& c = framegen_cap;
    c.held_fbo = fbo;
    c.held_w = c.held_h = 64;
    c.held_waiting = true;
    c.schedule_active = true;
    c.interval_ns = 1000000;
    const uint64_t swaps = present_swap_count();
    framegen_present_held();
    EXPECT_EQ(present_swap_count(), swaps + 1);
    EXPECT_EQ(c.real_shown, 1u);
    EXPECT_FALSE(c.held_waiting);
    EXPECT_FALSE(c.schedule_active);
    EXPECT_GT(c.deadline_ns, 0u);
    framegen_present_held();   // nothing waits any more
    EXPECT_EQ(present_swap_count(), swaps + 1);
    gl_fn.DeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    framegen_capture_free();
    gl_test_backend_end();
}

}  // namespace
