// Frame capture and the diagnostic recorders the execution core and the bus feed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "diagnostics/commands/debug_input.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/frame_history.h"
#include "diagnostics/guest_call_watch.h"
#include "runtime/core/cpu_context.h"
#include "render/threaded/gl_threaded.h"
#include "runtime/core/host_frame.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/trace/dispatch_miss.h"
#include "runtime/trace/record_frame.h"

namespace {

// Feeds frame capture, the display ring, the read, miss and BIOS call recorders, the call watches
// and the pad override by hand, then checks what each one kept. cur_frame is the shared clock:
// tests set it directly to choose ring slots, the recorded frame or the start of a route. All of
// these recorders are global, so the fixture resets them before and after each test. The display
// ring is switched off by default, and the tests about it remove the variable before they reset
// and allocate the history.
struct RecordersTest : ::testing::Test {
    CpuContext cpu{};
    void SetUp() override {
        setenv("PSX_DISPLAY_RING", "0", 1);
        frame_history_reset();
        record_frame_reset();
        dispatch_miss_reset();
        guest_call_watch_reset();
        debug_input_reset();
        cur_frame = 0;
    }
    void TearDown() override {
        unsetenv("PSX_DISPLAY_RING");
        frame_history_reset();
        record_frame_reset();
        dispatch_miss_reset();
        guest_call_watch_reset();
        debug_input_reset();
        set_guest_frame_counter(nullptr, nullptr);
        cur_frame = 0;
    }
};

TEST_F(RecordersTest, FrameCaptureNeedsTheHistoryAndTheContextAndWrapsAt36000) {
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = 0x80012345;
    cpu.cop0[COP0_SR] = 0x401;
    frame_capture_step();   // no history yet: nothing kept
    frame_history_allocate();
    // The history exists now, but without a CPU context there are no registers to copy, so slot 0
    // stays empty.
    frame_capture_step();   // no context yet
    EXPECT_EQ(frame_history_get(0), nullptr);
    EXPECT_EQ(diag_ctx_sp(), 0u);
    diag_set_cpu_context(&cpu);
    // The stack pointer is register 29 and the return address register 31 of the context set
    // above.
    EXPECT_EQ(diag_ctx_sp(), 0x801FFF00u);
    EXPECT_EQ(diag_ctx_ra(), 0x80012345u);

    frame_capture_step();
    const FrameHistoryRecord* r = frame_history_get(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->gpr[31], 0x80012345u);
    EXPECT_EQ(r->sr, 0x401u);
    EXPECT_EQ(r->verify, -1);
    EXPECT_STREQ(r->last_func, "(no tracking)");
    EXPECT_EQ(frame_history_write_count(), 1u);
    EXPECT_EQ(fingerprint_count(), 1u);
    EXPECT_EQ(fingerprint_at(0)->hash[0], FINGERPRINT_SEED);   // "wr"
    EXPECT_EQ(fingerprint_at(0)->hash[2], 0u);                 // "wc"

    cur_frame = 36000;   // the same slot as frame 0
    const uint32_t next = frame_capture_step();
    // The step returns 2 after two kept captures, although the frame number jumped by 36000.
    EXPECT_EQ(next, 2u);
    // A lookup compares the frame number stored in the slot, so the old frame gives null and not
    // the newer record that took its place.
    EXPECT_EQ(frame_history_get(0), nullptr);
    ASSERT_NE(frame_history_get(36000), nullptr);
    // The write count follows the frame number, 36000 + 1, and not the number of captures made.
    EXPECT_EQ(frame_history_write_count(), 36001u);

    // Movie-quiet: only the write count moves.
    EXPECT_TRUE(fmv_quiet_set(true));
    cur_frame = 36001;
    frame_capture_step();
    EXPECT_EQ(frame_history_get(36001), nullptr);
    EXPECT_EQ(frame_history_write_count(), 36002u);
    // The quiet flag is global and would stop the captures of later tests.
    fmv_quiet_set(false);
}

TEST_F(RecordersTest, ADisabledDisplayLeavesItsDisplayRingSlotInvalid) {
    unsetenv("PSX_DISPLAY_RING");
    frame_history_reset();
    frame_history_allocate();
    diag_set_cpu_context(&cpu);
    gpu.display_disabled = 1;   // the display geometry comes from the GPU's registers
    cur_frame = 70;
    frame_capture_step();
    // Switched back right after the capture, before any check can end the test.
    gpu.display_disabled = 0;
    const DisplayRingSlot* slot = display_ring_slot(70);
    // The slot carries the frame number even without a picture, so a reader can tell a captured
    // frame with the display off from one that was not captured.
    EXPECT_EQ(slot->frame, 70u);
    EXPECT_EQ(slot->valid, 0);
    EXPECT_NE(slot->image, nullptr);   // the image block exists from the first capture on
}

int transfers_out = 0;
// Stands in for the backend's transfer. It writes only the first pixel, the one the test looks at;
// 0x1111 there means the backend was asked, 0x2222 means the shadow image was copied.
void counting_transfer_out(int, int, int, int, uint16_t* dst) {
    ++transfers_out;
    dst[0] = 0x1111;
}

// While the render thread owns the context the ring copies that thread's VRAM image: a
// transfer out would take the context from it every frame. Otherwise it asks the backend.
TEST_F(RecordersTest, DisplayRingReadsTheRenderThreadsImageWithoutASync) {
    struct Case {
        const char* name;
        bool threaded;
        int transfers;
        uint16_t first_pixel;
    };
    static const Case cases[] = {{"render thread queuing", true, 0, 0x2222}, {"direct", false, 1, 0x1111}};
    unsetenv("PSX_DISPLAY_RING");
    // A copy of the current table with one entry replaced, so the other backend calls work as
    // before.
    RenderBackendOps ops = *g_render_ops;
    ops.vram_transfer_out = counting_transfer_out;
    const RenderBackendOps* saved = g_render_ops;
    g_render_ops = &ops;
    // The constant is in bytes and a VRAM pixel has two, hence the division.
    std::vector<uint16_t> shadow(DISPLAY_RING_IMAGE_BYTES / 2, 0x2222);
    for (const Case& c : cases) {
        // Each case starts with an empty ring, so a slot filled by the previous case cannot pass
        // for this one.
        frame_history_reset();
        frame_history_allocate();
        diag_set_cpu_context(&cpu);
        gl_threaded.on = c.threaded;
        gl_threaded.vram_shadow = c.threaded ? shadow.data() : nullptr;
        transfers_out = 0;
        cur_frame = 5;
        frame_capture_step();
        // The threaded state is put back before the checks, so a failing ASSERT cannot leave it on
        // with a pointer to the local vector.
        gl_threaded.on = false;
        gl_threaded.vram_shadow = nullptr;
        const DisplayRingSlot* slot = display_ring_slot(5);
        ASSERT_EQ(slot->valid, 1) << c.name;
        EXPECT_EQ(transfers_out, c.transfers) << c.name;
        EXPECT_EQ(slot->image[0], c.first_pixel) << c.name;
    }
    g_render_ops = saved;
}

TEST_F(RecordersTest, ReadRecorderKeepsReadsOfTheWatchedRangeInTheChosenFrameOnly) {
    record_frame_set_frame(120);
    record_frame_set_watch(0x1000, 0x2000);
    EXPECT_TRUE(record_frame_active);
    for (uint64_t frame : {119u, 120u, 121u}) {
        cur_frame = frame;
        // Twelve reads go in and two stay. The range includes its low end and excludes its high
        // end, so 0x1000 and 0x1FFC count and 0x2000 does not. The value is the address plus one,
        // to tell the two fields apart.
        for (uint32_t address : {0xFFCu, 0x1000u, 0x1FFCu, 0x2000u}) record_frame_note_read(address, address + 1);
    }
    ASSERT_EQ(record_frame_count(), 2u);
    EXPECT_EQ(record_frame_entry(0)->addr, 0x1000u);
    EXPECT_EQ(record_frame_entry(1)->val, 0x1FFDu);
    EXPECT_EQ(record_frame_entry(1)->kind, 4);
    EXPECT_EQ(record_frame_entry(2), nullptr);
    record_frame_reset();
    record_frame_set_watch(0x2000, 0x1000);   // low >= high: the watch stays off
    EXPECT_FALSE(record_frame_active);
}

TEST_F(RecordersTest, DispatchMissRingWrapsWhileTheTotalKeepsCounting) {
    // One call more than the 65536 slots of the ring; i is passed as the return address so that an
    // entry shows which call wrote it. Both addresses step together through three values, which
    // gives three distinct misses.
    for (uint32_t i = 0; i < 65537; ++i) dispatch_miss_record(0x80010000 + 4 * (i % 3), 0x10000 + 4 * (i % 3), i, 0, 0);
    EXPECT_EQ(dispatch_miss_total(), 65537u);
    EXPECT_EQ(dispatch_miss_get(0).seq, 65536u);   // slot 0 overwritten
    EXPECT_EQ(dispatch_miss_get(0).ra, 65536u);
    EXPECT_EQ(dispatch_miss_distinct(), 3u);
    uint64_t counted = 0;
    // Adds up the whole table, since the test does not rely on which slots the three targets land
    // in.
    for (uint32_t i = 0; i < DISPATCH_MISS_DISTINCT_SLOTS; ++i) counted += dispatch_miss_count_slot(i)->count;
    EXPECT_EQ(counted, 65537u);

    for (int i = 0; i < 5; ++i) bios_call_record(0xA0, 0x3F, 0xBFC00000, 1, 2, 3, 4, 0x80001000);
    // The same function number through another table is a different call, so the distinct count is
    // 2 and not 1.
    bios_call_record(0xB0, 0x3F, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(bios_call_total(), 6u);
    EXPECT_EQ(bios_call_distinct(), 2u);
    EXPECT_EQ(bios_call_get(5).table, 0xB0u);
}

TEST_F(RecordersTest, CycleWatchAndDirtyBreakTrap) {
    cyc_watch_arm(0x80012000, 0, 1);   // capacity 1, no end: one anchor call disarms it
    guest_call_watch(0x80012000, &cpu);
    EXPECT_EQ(cyc_watch_state().hits, 1u);
    EXPECT_FALSE(cyc_watch_state().armed);
    EXPECT_EQ(cyc_watch_state().table[0].pc, 0x80012000u);

    cpu.gpr[4] = 0x11;
    cpu.gpr[31] = 0x80020000;
    // The trap covers 0x80030000 up to but not including 0x80031000; the call below hits the last
    // word inside it.
    dirty_break_arm(0x80030000, 0x80031000);
    EXPECT_EQ(guest_call_watch(0x80030FFC, &cpu), 1);   // fires once
    EXPECT_EQ(guest_call_watch(0x80030000, &cpu), 0);   // disarmed until armed again
    EXPECT_EQ(dirty_break_state().hits, 1u);
    EXPECT_EQ(dirty_break_state().target, 0x80030FFCu);
    // Registers 4 and 31 are copied when the trap fires, so they can still be read after the guest
    // has gone on.
    EXPECT_EQ(dirty_break_state().a0, 0x11u);
    EXPECT_EQ(dirty_break_state().ra, 0x80020000u);
    EXPECT_EQ(guest_call_watch(0x80031000, &cpu), 0);
}

TEST_F(RecordersTest, DebugInputOverridesCountDownAndRoutesPlayInOrder) {
    DebugInputOverride& o = debug_input();
    EXPECT_EQ(debug_input_pad1_buttons(), -1);
    o.pad1_buttons = 0xFFBF;
    o.pad1_frames = 2;
    // Reading is what counts down: each call uses up one frame of the override, so an extra call
    // would shorten it.
    EXPECT_EQ(debug_input_pad1_buttons(), 0xFFBF);
    EXPECT_EQ(debug_input_pad1_buttons(), 0xFFBF);
    EXPECT_EQ(debug_input_pad1_buttons(), -1);   // ended after the last counted frame

    // A step is a number of frames and a button mask. The first step's length must also be put in
    // route_frames_left, as done below.
    o.route[0] = InputRouteStep{2, 0x1111};
    o.route[1] = InputRouteStep{1, 0x2222};
    o.route_steps = 2;
    o.route_current = 0;
    o.route_frames_left = 2;
    o.route_start_frame = 10;
    o.route_playing = true;
    cur_frame = 9;
    // A read before the start frame does not use up any of the route.
    EXPECT_EQ(debug_input_pad1_buttons(), -1);   // not started yet
    cur_frame = 10;
    EXPECT_EQ(debug_input_pad1_buttons(), 0x1111);
    EXPECT_EQ(debug_input_pad1_buttons(), 0x1111);
    // This read takes the only frame of the last step, which also ends the route.
    EXPECT_EQ(debug_input_pad1_buttons(), 0x2222);
    EXPECT_FALSE(o.route_playing);
    EXPECT_EQ(debug_input_pad1_buttons(), -1);
    EXPECT_EQ(debug_input_cold_boot_pad_type(), -1);
    uint32_t sticks = 0;
    EXPECT_FALSE(debug_input_sticks(&sticks));
}

}  // namespace
