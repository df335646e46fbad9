// The post-load probe: its switch, the lines it prints over 300 VBlanks, a restart on a new load,
// the stall tables and their limit; and the state-load hooks around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/frontend/frame_present.h"
#include "app/frontend/post_load_probe.h"
#include "app/frontend/state_load_resync.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/audio_out.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/core/scheduler.h"

namespace {

// Runs the probe by hand, one post_load_probe_frame call per VBlank, and reads back what it writes
// to stderr. arm resets it, sets the environment switch and reports a load; run_probe then feeds
// frames while it raises the GP0 word count, and a frame without new words counts as a stall. The
// counters and the switch are process-wide, so the probe tests that call arm unset the variable
// and reset the probe at the end. The last two tests compare what a state load and a restore do to
// the present, movie and audio flags.
std::vector<int> printed_numbers(const std::string& err) {
    std::vector<int> n;
    // Only per-VBlank lines have "#" straight after the probe's name. The DONE and STALL_END lines
    // do not, so their numbers are not collected.
    const std::string key = "post_load_probe #";
    for (size_t at = err.find(key); at != std::string::npos; at = err.find(key, at + 1))
        n.push_back(std::atoi(err.c_str() + at + key.size()));
    return n;
}

// Runs frames probe calls; GP0 words arrive on every frame unless stalled(frame) says otherwise.
std::string run_probe(int frames, bool (*stalled)(int) = nullptr) {
    testing::internal::CaptureStderr();
    // Counts from 1, so that f equals the printed number when the run directly follows a load.
    for (int f = 1; f <= frames; ++f) {
        if (!stalled || !stalled(f)) gpu_gp0_write_count += 1;
        post_load_probe_frame(0, 1);
    }
    return testing::internal::GetCapturedStderr();
}

// Starts the probe from a known state; a null value removes the variable instead of setting it.
void arm(const char* value) {
    post_load_probe_reset();
    if (value) setenv("PSX_POST_LOAD_PROBE", value, 1);
    else unsetenv("PSX_POST_LOAD_PROBE");
    // Drops what the load itself prints, so that the text from run_probe starts with its first
    // frame.
    testing::internal::CaptureStderr();
    post_load_probe_on_load();
    testing::internal::GetCapturedStderr();
}

TEST(PostLoadProbe, OnlyAValueBeginningWithOneTurnsItOn) {
    struct Case {
        const char* value;
        bool on;
    };
    // Only the first character decides, so "10" turns the probe on. An armed probe has 300 VBlanks
    // to go.
    const Case cases[] = {{"1", true}, {"10", true}, {"0", false}, {"", false}, {"yes", false}, {nullptr, false}};
    for (const Case& c : cases) {
        arm(c.value);
        EXPECT_EQ(post_load_probe_remaining(), c.on ? 300 : 0) << (c.value ? c.value : "unset");
        EXPECT_EQ(post_load_probe_armed, c.on);
    }
    unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_reset();
}

// The line shows each counter's growth since the previous VBlank, not a constant.
TEST(PostLoadProbe, LineShowsTheGrowthOfTheCountersItNames) {
    arm("1");
    run_probe(1);   // the baseline
    // Each counter grows by its own amount, so a value printed under the wrong name would show.
    // Delivered interrupts appear as d=3 and acknowledgements as a=2.
    vblank_ack_count += 2;
    irq_counters.delivered += 3;
    dirty_counters.dirty_ram_blocks += 5;
    dirty_counters.dirty_ram_insns += 7;
    dirty_counters.dirty_pump_count += 1;
    guest_store_count += 9;
    CpuContext cpu{};
    cpu_context_init(&cpu);
    overlay_call_unit_enter();   // polls inside a call unit count as "unit"
    overlay_host_irq_poll(&cpu);
    overlay_host_irq_poll(&cpu);
    overlay_call_unit_leave();
    const std::string err = run_probe(1);
    struct Case {
        const char* field;
    };
    static const Case cases[] = {{"vb(r=0 d=3 a=2)"}, {"dirty_blks=5 dins=7 dpump=1 stores=9 "}, {"ci(unit=2 supp=0 none=0 "}};
    for (const Case& c : cases) EXPECT_NE(err.find(c.field), std::string::npos) << c.field << "\n" << err;
    // Nothing but the GP0 count has grown since the last line, so these fields must be back at 0;
    // running totals would still show 3 and 2.
    const std::string again = run_probe(1);
    EXPECT_NE(again.find("vb(r=0 d=0 a=0)"), std::string::npos) << again;
    EXPECT_NE(again.find("ci(unit=0 "), std::string::npos) << again;
    unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_reset();
}

TEST(PostLoadProbe, WithoutStallsItPrintsTheFirst32EveryFifteenthAndDone) {
    arm("1");
    // Five calls more than the probe's length: they must print nothing, and gp0_tot stays at 300.
    const std::string err = run_probe(305);
    std::vector<int> want;
    for (int i = 1; i <= 32; ++i) want.push_back(i);
    // 45 is the first multiple of 15 after the opening 32 lines. 18 numbers follow up to 300,
    // which makes 50 lines in all.
    for (int i = 45; i <= 300; i += 15) want.push_back(i);
    EXPECT_EQ(printed_numbers(err), want);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=300\n"),
              std::string::npos);
    EXPECT_FALSE(post_load_probe_armed);
    EXPECT_EQ(err.find("stall"), std::string::npos);
    unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_reset();
}

bool stall_40_to_49(int f) { return f >= 40 && f < 50; }
bool stall_from_290(int f) { return f >= 290; }

TEST(PostLoadProbe, StallsArePrintedEveryVblankAndReportedWhenTheyEnd) {
    arm("1");
    std::string err = run_probe(60, stall_40_to_49);
    std::vector<int> n = printed_numbers(err);
    // Without a stall, only 45 of these ten would be printed.
    for (int f = 40; f <= 49; ++f) EXPECT_NE(std::find(n.begin(), n.end(), f), n.end()) << f;
    // Frame 50 is the first with new words, so the end is reported there and frames 40 to 49 make
    // the 10.
    EXPECT_NE(err.find("post_load_probe STALL_END at #50 after 10 vblanks"), std::string::npos) << err;
    // A load while the probe runs restarts it.
    testing::internal::CaptureStderr();
    // Called directly and not through arm, so the probe is still running, with 240 VBlanks left,
    // when the second load comes.
    post_load_probe_on_load();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(post_load_probe_remaining(), 300);
    err = run_probe(300, stall_from_290);
    n = printed_numbers(err);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.front(), 1);
    EXPECT_NE(err.find("post_load_probe DONE: n=300"), std::string::npos);
    // This stall lasts to the last VBlank and so never ends; DONE is printed all the same.
    EXPECT_EQ(err.find("STALL_END"), std::string::npos);
    unsetenv("PSX_POST_LOAD_PROBE");
    post_load_probe_reset();
}

TEST(PostLoadProbe, PcTableKeepsEightAndSaturatesCounts) {
    ProbePcTable t{};
    // Nine different PCs for eight places: the first eight are kept in order of arrival.
    for (uint32_t pc = 1; pc <= 9; ++pc) probe_pc_record(&t, 0x80010000 + pc * 4);
    probe_pc_record(&t, 0);
    EXPECT_EQ(t.n, 8) << "a ninth PC is not recorded, nor 0";
    // A PC already in the table is still counted when the table is full.
    probe_pc_record(&t, 0x80010004);
    EXPECT_EQ(t.count[0], 2u);
    // One more hit at the largest 32-bit value must leave it there, not wrap to 0.
    t.count[1] = 0xFFFFFFFFu;
    probe_pc_record(&t, t.pc[1]);
    EXPECT_EQ(t.count[1], 0xFFFFFFFFu);
}

TEST(StateLoadResync, ALoadForcesARefreshAndTheAudioResync) {
    frame_present_reset();
    post_load_probe_reset();
    unsetenv("PSX_POST_LOAD_PROBE");
    audio_reset_request = false;
    // A movie in progress: counter 2 and armed, so that the load has something to clear.
    fmv_tracker_set(2, true, false);
    frontend_on_state_loaded();
    EXPECT_TRUE(present_force_refresh_pending());
    EXPECT_FALSE(present_blank_shown());
    EXPECT_TRUE(audio_reset_request);
    int counter = -1;
    // The starting values are the opposite of the expected ones, so an output that was not written
    // fails.
    bool armed = true, prev = true;
    fmv_tracker_get(&counter, &armed, &prev);
    EXPECT_EQ(counter, 0);
    EXPECT_FALSE(armed);
    EXPECT_FALSE(prev) << "a 15-bit display is no movie";
    EXPECT_EQ(post_load_probe_remaining(), 0);
    audio_reset_request = false;
    frame_present_reset();
}

TEST(StateLoadResync, RestoreWithoutAMovieLeavesThePresentFlagsAlone) {
    frame_present_reset();
    gpu_state_power_on();
    psx_cycle_count += 100000000;   // any earlier MDEC decode is long past
    audio_reset_request = false;
    fmv_tracker_set(1, true, false);
    present_resync_after_restore();
    EXPECT_FALSE(present_force_refresh_pending());
    int counter = -1;
    bool armed = false, prev = true;
    fmv_tracker_get(&counter, &armed, &prev);
    // The restore clears the counter but keeps the tracker armed, whereas the state load in the
    // test above disarms it.
    EXPECT_EQ(counter, 0);
    EXPECT_TRUE(armed);
    EXPECT_FALSE(prev);
    EXPECT_TRUE(audio_reset_request);
    // The request flag is global and is left clear for other tests.
    audio_reset_request = false;
    frame_present_reset();
}

}  // namespace
