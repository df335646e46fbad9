// The host frame on the build's own ROM: the real GPU VBlank calls host_vblank_frame once per
// guest frame while the demo runs in the interpreter. The frontend services not built yet are
// seams; the hotkey seam is scripted here. The pacer runs on a fake clock, so nothing depends
// on real time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/frontend/dynres.h"
#include "app/frontend/frame_pacing.h"
#include "app/frontend/frame_present.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/frontend_rumble.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_menus.h"
#include "app/frontend/host_window.h"
#include "app/startup/startup.h"
#include "app/frontend/turbo_loads.h"
#include "platform/sdl_input.h"
#include "runtime/trace/devtrace.h"
#include "diagnostics/diag_context.h"
#include "runtime/trace/gpu_timeline.h"
#include "runtime/trace/latency.h"
#include "diagnostics/frame_history.h"
#include "rom_demo_testlib.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/seam_log.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/audio_taps.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/pad.h"
#include "runtime/gpu/gpu_state.h"

// Every operator new of this program is counted, so a test can see that the host frame
// allocates nothing once warm.
namespace {

// The Turbo hotkey (Tab by default) held or released through the scripted keyboard state.
uint8_t turbo_keys[SDL_INPUT_KEY_COUNT];
void hold_turbo(bool held) {
    host_keymap_load(nullptr);
    turbo_keys[43] = held ? 1 : 0;
    sdl_keyboard_state_override(held ? turbo_keys : nullptr);
}
std::atomic<uint64_t> allocations{0};
}
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A clock of 1,000,000 ticks per second that advances one tick per reading and by the slept
// time on a sleep.
uint64_t fake_now = 1;
uint64_t fake_counter() { return fake_now++; }
uint64_t fake_frequency() { return 1000000; }
void fake_sleep(uint32_t ms) { fake_now += uint64_t(ms) * 1000; }
const PacerClock fake_clock = {fake_counter, fake_frequency, fake_sleep};

// What the test does before each host frame, and what each frame showed.
void (*script)(uint32_t frame) = nullptr;
struct FrameSeen {
    bool presented;
    bool fast_forward;
    uint16_t pad0;
    uint64_t allocations;   // operator new calls inside the host frame
};
std::vector<FrameSeen> seen;

void host_frame_hook(uint32_t frame) {
    if (script) script(frame);
    const uint64_t before = present_count();
    const uint64_t allocated = allocations.load();
    host_vblank_frame();
    const uint64_t in_frame = allocations.load() - allocated;
    seen.push_back(FrameSeen{present_count() != before, fast_forward_active() != 0, uint16_t(pad_get_buttons(0)),
                             in_frame});
}

void power_on(bool pal = false) {
    rom_demo_power_on(pal);
    host_frame_reset();
    frontend_frame_reset();
    hold_turbo(false);
    headless = false;
    pacer_clock = &fake_clock;
    fake_now = 1;
    pacing_frame_ms = 1000.0 / 59.94;
    game_started_set(false);
    g_cdrom.xa_stream_active = 0;
    script = nullptr;
    seen.clear();
}

std::vector<uint64_t> run(uint32_t frames) { return rom_demo_run(frames, host_frame_hook); }

void restore() {
    pacer_clock_default();
    pacing_frame_ms = 0.0;
    hold_turbo(false);
    script = nullptr;
    frontend_frame_reset();
    unsetenv("PSX_FAST_FORWARD_SPEED");
    unsetenv("PSX_RUMBLE_TRACE");
}

std::string presented_pattern() {
    std::string s;
    for (const FrameSeen& f : seen) s += f.presented ? 'P' : '.';
    return s;
}

struct FastForwardCase {
    const char* speed;        // PSX_FAST_FORWARD_SPEED, null for the default
    const char* pattern;      // presented frames of 8
    bool paced;
};
const FastForwardCase ff_cases[] = {
    {nullptr, ".P.P.P.P", true},   // default 4: every 2nd frame, paced at a quarter period
    {"8", "...P...P", true},       // above 4: every 4th
    {"max", "...P...P", false},    // unlimited: every 4th and never paced
    {"0", "...P...P", false},      // unlimited too
    {"17", ".P.P.P.P", true},      // out of range: the default
    {"3x", ".P.P.P.P", true},      // not a number: the default
};

TEST(HostFrame, FastForwardPresentsEveryNthFrameAndUnlimitedIsUnpaced) {
    for (const FastForwardCase& c : ff_cases) {
        SCOPED_TRACE(c.speed ? c.speed : "default");
        if (c.speed) setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        else unsetenv("PSX_FAST_FORWARD_SPEED");
        power_on();
        hold_turbo(true);
        run(8);
        EXPECT_EQ(presented_pattern(), c.pattern);
        EXPECT_TRUE(seen.back().fast_forward);
        EXPECT_EQ(frontend_pacer.deadline != 0, c.paced);
        restore();
    }
}

TEST(HostFrame, WithoutFastForwardEveryFrameIsPresentedAndPacedOnce) {
    power_on();
    run(6);
    EXPECT_EQ(presented_pattern(), "PPPPPP");
    // One pacer wait per frame: the offline host frame adds none after the frontend's. The
    // schedule starts one period after the first reading (a few ticks into the fake clock)
    // and each wait moves it on by one period.
    const uint64_t period = uint64_t(pacing_frame_ms / 1000.0 * 1000000.0);
    EXPECT_GE(frontend_pacer.deadline, 6 * period);
    EXPECT_LT(frontend_pacer.deadline, 6 * period + 1000);
    EXPECT_GE(fake_now, 5 * period) << "the pacer waited out five periods";
    restore();
}

// The drive reads data from the 5th host frame on, for 40 frames.
void busy_from_5(uint32_t frame) {
    g_cdrom.reading = frame >= 5 && frame < 45 ? 1 : 0;
}

TEST(HostFrame, TurboLoadStartsOnTheFourthBusyFrameAndPresentsEvery30th) {
    power_on();
    turbo_loads_enabled = 1;
    frontend_settings.turbo_speed = 2;
    game_started_set(true);
    script = busy_from_5;
    run(120);
    g_cdrom.reading = 0;
    // Busy frames 5, 6, 7 are not turbo; the 4th busy frame (8) is. The drive counts as
    // loading for up to 30 frames after its last read burst, and the 6-frame tail follows
    // that, so turbo ends somewhere after frame 50 and no later than 44 + 30 + 6 + 1.
    uint32_t end = 0;
    for (uint32_t f = 1; f <= 120; ++f) {
        if (f < 8) {
            EXPECT_FALSE(seen[f - 1].fast_forward) << "frame " << f;
        }
        else if (f <= 50) {
            EXPECT_TRUE(seen[f - 1].fast_forward) << "frame " << f;
        }
        else if (!seen[f - 1].fast_forward && end == 0) end = f;
        if (end && f >= end) {
            EXPECT_FALSE(seen[f - 1].fast_forward) << "frame " << f;
        }
    }
    ASSERT_GT(end, 50u);
    ASSERT_LE(end, 81u);
    uint32_t turbo_presents = 0;
    for (uint32_t f = 8; f < end; ++f) turbo_presents += seen[f - 1].presented ? 1 : 0;
    EXPECT_EQ(turbo_presents, (end - 8) / 30) << "turbo frames present every 30th";
    EXPECT_TRUE(seen[37 - 1].presented);
    EXPECT_TRUE(seen[end - 1].presented) << "presents resume after the tail";

    const uint64_t n = load_transitions_count();
    ASSERT_GE(n, 3u);
    LoadTransition last{};
    ASSERT_TRUE(load_transitions_get(n - 1, &last));
    EXPECT_EQ(last.turbo, 0) << "the last transition ends turbo";
    restore();
}

// One MDEC decode on frames 3 and 6 while the XA stream plays, nothing after.
void decode_on_3_and_6(uint32_t frame) {
    g_cdrom.xa_stream_active = frame <= 6 ? 1 : 0;
    if (frame == 3 || frame == 6) {
        mdec_command_write(0x20000001);   // decode one word of run-length data
        mdec_command_write(0xFE00FE00);
    }
}

TEST(HostFrame, FmvSkipGoesOnWhileDecodingAndStopsWithTheStream) {
    power_on();
    frontend_settings.auto_skip_fmv = 1;
    script = decode_on_3_and_6;
    const uint32_t decodes = mdec_decode_count();
    run(14);
    ASSERT_EQ(mdec_decode_count(), decodes + 2);
    // The decode frames 3 and 6 and the frames between them skip; the stream stops after
    // frame 6, which ends the hold at once.
    std::string skipping;
    for (const FrameSeen& f : seen) skipping += f.fast_forward ? 'S' : '.';
    EXPECT_EQ(skipping, "..SSSS........");
    EXPECT_EQ(seen[3 - 1].pad0, 0xFFF7) << "a skipping frame presses Start on port 0";
    restore();
}

void decode_on_3_xa_stays(uint32_t frame) {
    g_cdrom.xa_stream_active = 1;
    if (frame == 3) {
        mdec_command_write(0x20000001);
        mdec_command_write(0xFE00FE00);
    }
}

TEST(HostFrame, FmvSkipHoldLastsThreeFramesWhileTheStreamPlays) {
    power_on();
    frontend_settings.auto_skip_fmv = 1;
    script = decode_on_3_xa_stays;
    AudioStats before{}, after{};
    audio_stats_get(&before);
    run(16);
    audio_stats_get(&after);
    std::string skipping;
    for (const FrameSeen& f : seen) skipping += f.fast_forward ? 'S' : '.';
    EXPECT_EQ(skipping, "..SSSS..........") << "the decode frame and 3 after it";
    EXPECT_EQ(presented_pattern(), "PP....PPPPPPPPPP") << "skipped frames present only every 30th";
    // The sound fades out once at the first skipping frame and comes back 8 frames after the
    // last one (frame 14).
    EXPECT_EQ(after.mutes - before.mutes, 1u);
    EXPECT_EQ(after.unmutes - before.unmutes, 1u);
    g_cdrom.xa_stream_active = 0;
    restore();
}

// The large motor of port 1 runs on frames 4 to 6; a host pulse on slot 2 at frame 9.
void motors(uint32_t frame) {
    pad_ports[0].large_motor = frame >= 4 && frame <= 6 ? 200 : 0;
    if (frame == 9) rumble_pulse(1, 1, 300);
}

TEST(HostFrame, RumbleIsReportedWhenItChangesAndMotorsOffOnlyOnce) {
    setenv("PSX_RUMBLE_TRACE", "1", 1);
    power_on();
    script = motors;
    testing::internal::CaptureStdout();
    run(24);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "tanvelisk rumble: slot=1 small=0 large=0 host=none\n"   // the very first frame
              "tanvelisk rumble: slot=2 small=0 large=0 host=none\n"
              "tanvelisk rumble: slot=1 small=0 large=200 host=none\n"   // frame 4
              "tanvelisk rumble: slot=1 small=0 large=0 host=none\n"     // frame 7, once
              "tanvelisk rumble: slot=2 small=255 large=255 host=none\n" // the pulse, capped at 255
              "tanvelisk rumble: slot=2 small=0 large=0 host=none\n");   // 8 rumble frames later
    restore();
}

// The accounting runs after each host frame; the game starts at frame 4. The main-thread
// governor (levels 1..4, no OpenGL context) sees what the accounting tells it.
std::vector<std::string> transition_texts;
void account_after_frame(uint32_t frame) {
    if (frame == 4) game_started_set(true);
    if (frame > 1) {
        // The previous frame's accounting, after its host frame ran.
        host_frame_dynres_accounting();
        transition_texts.push_back(host_frame_transition_text());
    }
}

TEST(HostFrame, BootFramesHoldAndGameEntryWeighsTheGovernor) {
    power_on();
    dynres_reset();
    dynres_start(1, 4);
    host_frame_dynres_accounting();   // the first accounted frame only takes baselines
    transition_texts.clear();
    script = account_after_frame;
    run(6);
    // Game entry holds the governor for 5 s: its text stays while the hold lasts.
    EXPECT_EQ(transition_texts,
              (std::vector<std::string>{"boot", "boot", "game entry", "game entry", "game entry"}));
    const double now_s = double(fake_now) / 1e6;
    EXPECT_GT(dynres_gov.hold_until, now_s + 4.9) << "game entry (weight 5) told the governor once";
    EXPECT_LE(dynres_gov.hold_until, now_s + 5.0);
    EXPECT_EQ(dynres_gov.frames, 0) << "boot frames and the hold measure nothing";
    EXPECT_EQ(dynres_gov.windows, 0u);
    EXPECT_EQ(dynres_gov.level, 4);
    dynres_reset();
    restore();
}

// Frames that take longer than the guest period with nothing waited are all busy: after the
// 5 s hold of game entry, one 0.5 s window of them steps the main-thread governor down.
TEST(HostFrame, BusyFramesStepTheMainThreadGovernorDown) {
    power_on();
    dynres_reset();
    dynres_start(1, 4);
    game_started_set(true);
    gpu.display_disabled = 0;         // a picture is shown: no "no display" hold
    host_frame_dynres_accounting();   // baselines
    int frames = 0;
    while (dynres_gov.level == 4 && frames < 400) {
        fake_now += 20000;   // 20 ms for a 16.7 ms period: busy and late
        host_frame_dynres_accounting();
        ++frames;
    }
    EXPECT_EQ(dynres_gov.level, 2) << "load 1.2 is predicted at 0.89 for level 3, 0.66 for level 2";
    EXPECT_STREQ(dynres_gov.decision, "busy with late frames");
    EXPECT_NEAR(dynres_gov.last_load, 20.0 / (1000.0 / 59.94), 0.01);
    EXPECT_NEAR(frames, 1 + 250 + 30, 1) << "the game-entry frame, 5 s held, then one window";
    dynres_reset();
    restore();
}

struct CycleCase {
    bool pal;
    uint64_t per_frame;
};

TEST(HostFrame, GuestCyclesPerHostFrameFollowTheStandard) {
    const CycleCase cases[] = {{false, 564480}, {true, 677376}};
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.pal ? "PAL" : "NTSC");
        power_on(c.pal);
        const std::vector<uint64_t> at = run(12);
        ASSERT_EQ(at.size(), 12u);
        for (size_t i = 2; i < at.size(); ++i) {
            EXPECT_EQ(at[i] - at[i - 1], c.per_frame) << "frame " << i + 1;
        }
        restore();
    }
}

TEST(HostFrame, AllocatesNothingPerFrameOnceWarm) {
    setenv("PSX_RUMBLE_TRACE", "1", 1);
    power_on();
    turbo_loads_enabled = 1;
    frontend_settings.turbo_speed = 2;
    frontend_settings.auto_skip_fmv = 1;
    hold_turbo(true);
    testing::internal::CaptureStdout();
    run(320);
    testing::internal::GetCapturedStdout();
    uint64_t warm = 0;
    for (size_t i = 20; i < seen.size(); ++i) warm += seen[i].allocations;
    EXPECT_EQ(warm, 0u) << "host frames 21..320 allocated";
    EXPECT_GT(allocations.load(), 0u) << "the counting hook is live";
    restore();
}

}  // namespace

TEST(HostFrame, CapturesEachFrameForTheDebugHistoryOnceItExists) {
    power_on();
    run(2);   // no history yet: nothing captured
    EXPECT_EQ(frame_history_get(cur_frame - 1), nullptr);
    frame_history_allocate();
    diag_set_cpu_context(&g_cpu);
    const uint64_t first = cur_frame;
    run(4);
    for (uint64_t f = first; f < first + 4; ++f) {
        EXPECT_NE(frame_history_get(f), nullptr) << f;
    }
    EXPECT_EQ(frame_history_write_count(), cur_frame);   // in step with the frontend's count
    set_guest_frame_counter(nullptr, nullptr);
    frame_history_reset();
    restore();
}

TEST(HostFrame, DemoFramesFeedTheDeviceTraceTimelineAndLatencyRing) {
    power_on();
    run(2);   // settled
    devtrace_enable(1);
    devtrace_reset();
    gpu_timeline_reset();
    latency_reset();
    const uint32_t n = 10;
    run(n);
    std::vector<DeviceEventRecord> events(devtrace_total() + 1);
    const uint32_t copied = devtrace_copy_window(events.data(), uint32_t(events.size()));
    uint32_t vblanks = 0;
    for (uint32_t i = 0; i < copied; ++i) vblanks += events[i].source == 0 ? 1 : 0;
    EXPECT_EQ(vblanks, n);
    uint32_t starts = 0, ends = 0, timeline_vblanks = 0;
    for (uint64_t seq = 0; seq < gpu_timeline_count(); ++seq) {
        GpuTimelineEvent e{};
        ASSERT_EQ(gpu_timeline_get(seq, &e), 1);
        starts += e.kind == 4;
        ends += e.kind == 5;
        timeline_vblanks += e.kind == 1;
    }
    EXPECT_GT(starts, 0u);
    EXPECT_EQ(starts, ends);
    EXPECT_EQ(timeline_vblanks, n);
    char summary[2048];
    latency_summary_json(summary, sizeof summary, 0);
    EXPECT_NE(std::string(summary).find("\"frames\":10,"), std::string::npos) << summary;
    devtrace_reset();
    devtrace_enable(0);
    restore();
}
