/*
 * Drives the self-check in two ways: by ticking it by hand on a machine that stands still, and by
 * running whole windows on the demo ROM. A window moves selfcheck_state from idle (1) to waiting
 * for a safe point (2) and recording (3); the recorded frames are then replayed from the snapshot
 * and compared, and the state returns to 1. Settings travel through environment variables, so they
 * must be set before selfcheck_init. As these, g_cpu and the check itself are shared by the
 * process, cleanup runs before and after each test.
 */
#include "runtime/savestate/selfcheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/temp_dir.h"
#include "e2e/rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/pad.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/savestate/pad_input.h"
#include "runtime/savestate/safe_point_hooks.h"
#include "runtime/savestate/savestate_service.h"
#include "runtime/savestate/session_frontend.h"
#include "runtime/savestate/slot_files.h"
#include "runtime/savestate/snapshot_identity.h"
#include "snapshot_testlib.h"

namespace {

// Each variable that a test sets has to be listed here: clean() unsets just these, and one left
// out would carry over into the next test.
const char* const VARS[] = {"PSX_RB_SELFCHECK",       "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN",
                            "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME",    "PSX_RB_SELFCHECK_MASH",
                            "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED", "PSX_HLE_SCHEDULER"};

class Selfcheck : public testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override {
        clean();
        game_started_set(false);
    }
    static void clean() {
        for (const char* v : VARS) unsetenv(v);
        selfcheck_reset();
        savestate_service_reset();
        guest_threads_reset();
    }
    // selfcheck_init on g_cpu with the variables set; returns its stderr.
    static std::string init(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (const auto& [k, v] : vars) setenv(k, v, 1);
        guest_threads_reset();
        testing::internal::CaptureStderr();
        selfcheck_init(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY);
        return testing::internal::GetCapturedStderr();
    }
    // One call stands for one host frame; a non-zero hold_off lets frames count but keeps a window
    // from opening.
    static std::string ticks(int n, int hold_off = 0) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < n; ++i) selfcheck_frame_tick(hold_off);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Selfcheck, SettingsTakeDefaultsAndLimits) {
    struct Case {
        const char *interval, *span, *prime, *rate, *seed;
        uint32_t want_interval, want_span, want_prime, want_rate, want_seed;
    };
    // The first row gives the defaults. The second shows lower limits: interval 50 becomes 120,
    // span 2 becomes 4, rate and seed rise from 0 to 1, but prime may be 0. The third shows upper
    // ones: span 500 becomes 120, prime 9 becomes 4, rate 101 becomes 100. In the last, 5000000 is
    // cut to 1000000, and the seed x9, not a number, falls back to its default.
    const Case cases[] = {
        {"", "", "", "", "", 600, 32, 1, 75, 12648430},
        {"50", "2", "0", "0", "0", 120, 4, 0, 1, 1},
        {"121", "500", "9", "101", "7", 121, 120, 4, 100, 7},
        {"5000000", "5", "2", "100", "x9", 1000000, 5, 2, 100, 12648430},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        setenv("PSX_RB_SELFCHECK_INTERVAL", c.interval, 1);
        setenv("PSX_RB_SELFCHECK_SPAN", c.span, 1);
        setenv("PSX_RB_SELFCHECK_PRIME", c.prime, 1);
        setenv("PSX_RB_SELFCHECK_MASH_RATE", c.rate, 1);
        setenv("PSX_RB_SELFCHECK_MASH_SEED", c.seed, 1);
        const SelfcheckSettings s = selfcheck_settings_read();
        EXPECT_EQ(s.interval, c.want_interval);
        EXPECT_EQ(s.span, c.want_span);
        EXPECT_EQ(s.prime, c.want_prime);
        EXPECT_EQ(s.mash_rate, c.want_rate);
        EXPECT_EQ(s.mash_seed, c.want_seed);
    }
    for (const char* off : {"", "0", "0x"}) {
        setenv("PSX_RB_SELFCHECK", off, 1);
        EXPECT_FALSE(selfcheck_settings_read().on) << off;
    }
}

TEST_F(Selfcheck, InitLinesAndTheHleSchedulerRequirement) {
    EXPECT_EQ(init({}), "");
    EXPECT_FALSE(selfcheck_active());

    EXPECT_EQ(init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "0"}}),
              "tanvelisk: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
    EXPECT_FALSE(selfcheck_active());
    game_started_set(true);
    // With the game started, 1000 frames are past the point where an enabled check would open a
    // window, so staying at 0 shows that it is really off.
    EXPECT_EQ(ticks(1000), "");
    EXPECT_EQ(selfcheck_state(), 0) << "never snapshots";

    clean();
    EXPECT_EQ(init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}, {"PSX_RB_SELFCHECK_SPAN", "2"}}),
              "tanvelisk: selfcheck enabled interval=600 span=4 fault=0 prime=1 mash=0 rate=75 seed=12648430\n");
    EXPECT_TRUE(selfcheck_active());
}

TEST_F(Selfcheck, WindowWaitsForFrame900TheGameAndHoldOff) {
    demo_machine(2);
    init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}});
    game_started_set(false);
    // Frames count even before the game starts. By the time it does, frame 900 has passed, and the
    // first tick without hold-off opens the window.
    ticks(950);
    EXPECT_EQ(selfcheck_state(), 1) << "not before game start";
    game_started_set(true);
    ticks(3, 1);
    EXPECT_EQ(selfcheck_state(), 1) << "not while held off";
    ticks(1);
    EXPECT_EQ(selfcheck_state(), 2);

    clean();
    demo_machine(2);
    init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}});
    game_started_set(true);
    ticks(899);
    EXPECT_EQ(selfcheck_state(), 1) << "not before frame 900";
    ticks(1);
    EXPECT_EQ(selfcheck_state(), 2);
    // No safe point within ten frames: the window gives up and waits an interval.
    EXPECT_EQ(ticks(11), "tanvelisk: selfcheck win#1 aborted (no BB-edge save opportunity)\n");
    EXPECT_EQ(selfcheck_state(), 1);
}

TEST_F(Selfcheck, SnapshotAtBlockEdgeThenUserSaveAbortsRecording) {
    demo_machine(2);
    init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}});
    game_started_set(true);
    ticks(900);
    ASSERT_EQ(selfcheck_state(), 2);
    testing::internal::CaptureStderr();
    // The snapshot is taken inside this call and not by a tick, because it needs a PC at which the
    // guest can be resumed. The printed 0x80010008 is TEST_ENTRY plus 8.
    selfcheck_bb_edge(&g_cpu, TEST_ENTRY + 8);
    const std::string snap = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snap.rfind("tanvelisk: selfcheck win#1 snap boundary=900 pc=0x80010008 bytes=", 0), 0u) << snap;
    EXPECT_EQ(snap.find("(picked)"), std::string::npos);
    EXPECT_EQ(selfcheck_state(), 3);
    EXPECT_TRUE(selfcheck_window_active());
    ticks(2);
    ScopedTempDir dir;
    testing::internal::CaptureStdout();
    // Save requests are refused until the slots are configured. The service is not run in this
    // test; the pending request alone is enough to abort the recording at the next tick.
    savestate_configure(dir.path().string().c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, "scph1001", 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(savestate_request_save(1), 1);
    EXPECT_EQ(ticks(1), "tanvelisk: selfcheck win#1 aborted (user savestate during record)\n");
    EXPECT_EQ(selfcheck_state(), 1);
    EXPECT_FALSE(selfcheck_window_active());
    savestate_service_reset();
    // The slots point into dir, which ends with this scope, and clean() does not reset them.
    savestate_slots_reset();
}

TEST_F(Selfcheck, MashPressesOnEveryChangeAndStartInAboutEightPercent) {
    init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}, {"PSX_RB_SELFCHECK_MASH", "1"},
          {"PSX_RB_SELFCHECK_MASH_RATE", "100"}});
    uint16_t word = 0;
    // Pad words are active low: 0xFFFF is no button, and a cleared bit is a pressed one. Starting
    // from it makes the first press count as a change.
    uint16_t last = 0xFFFF;
    int presses = 0, starts = 0;
    for (int frame = 0; presses < 10000; ++frame) {
        ASSERT_EQ(selfcheck_input_mash(&word), 1);
        // Asking again before the next tick must give the same word; the draw moves on only with
        // selfcheck_frame_tick. The hold-off passed there keeps a window from opening meanwhile.
        uint16_t again = 0;
        selfcheck_input_mash(&again);
        EXPECT_EQ(again, word) << "one draw per frame";
        if (word != last) {
            ASSERT_NE(word, 0xFFFF) << "every change presses a button at rate 100";
            ++presses;
            if (!(word & 0x0008)) ++starts;
            EXPECT_EQ(word & 0x0006, 0x0006) << "never Select, L3 or R3";
            EXPECT_EQ(word & 0x0001, 0x0001);
        }
        last = word;
        selfcheck_frame_tick(1);
    }
    // With 10000 presses, starts / 100.0 is the percentage: 800 of them give 8.0, and 600 to 1000
    // pass.
    EXPECT_NEAR(starts / 100.0, 8.0, 2.0);

    clean();
    uint16_t untouched = 0x1234;
    EXPECT_EQ(selfcheck_input_mash(&untouched), 0) << "off without the switch";
    EXPECT_EQ(untouched, 0x1234);
}

}  // namespace

// The whole window on the demo ROM running in the interpreter: the host frame hook feeds
// scripted pad input (recorded for the check while live), ticks the check and lets it reload
// at present time, as the frontend does. The frame counter is advanced to just before the
// first window without running the guest, so a window needs only a few dozen guest frames.
namespace window_run {

// Has to agree with the "8" that run() puts into PSX_RB_SELFCHECK_SPAN.
constexpr uint32_t SPAN = 8;
constexpr uint32_t LEAK_AT = 0x00180000;   // RAM the demo never touches

uint32_t live_frames = 0;   // frames with live input
uint32_t hook_calls = 0;
bool leak_host_state = false;

// The order matters. Input is set and recorded before the tick so that it belongs to this frame,
// and the reload comes last because the check rewinds by longjmp, which would skip any statement
// after it.
void frame_hook(uint32_t) {
    ++hook_calls;
    // Host-side state reaching guest memory: what the check exists to catch.
    if (leak_host_state) guest_ram_base()[LEAK_AT] = uint8_t(hook_calls);
    if (!selfcheck_replaying()) {
        // A different button each frame, so only replayed input reproduces the run.
        const uint16_t buttons = uint16_t(~(0x10u << (live_frames++ % 12)));
        // The mask walks through bits 4 to 15: live frame 0 gives 0xFFEF, frame 11 gives 0x7FFF,
        // and frame 12 starts again. Twelve is more than the span of 8, so no word repeats within
        // a recording.
        pad_set_buttons(0, buttons);
        selfcheck_record_input(0, buttons, 0x80, 0x80, 0x80, 0x80, 0);
    }
    selfcheck_frame_tick(0);
    selfcheck_replay_if_due();
}

// Powers the demo on, arms the check with vars and runs frames host frames from frame 899;
// returns the check's stderr.
std::string run(std::initializer_list<std::pair<const char*, const char*>> vars, uint32_t frames,
                bool leak = false) {
    demo_machine(2);
    game_started_set(true);
    for (const auto& [k, v] : vars) setenv(k, v, 1);
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_HLE_SCHEDULER", "1", 1);
    setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
    guest_threads_reset();
    live_frames = hook_calls = 0;
    leak_host_state = leak;
    testing::internal::CaptureStderr();
    selfcheck_init(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY);
    // Leaves the counter one short of 900, so the first frame of the demo opens the window.
    for (int i = 0; i < 899; ++i) selfcheck_frame_tick(0);
    rom_demo_run(frames, frame_hook);
    leak_host_state = false;
    return testing::internal::GetCapturedStderr();
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace window_run

TEST_F(Selfcheck, DeterministicDemoReloadsReplaysAndPasses) {
    using namespace window_run;
    // State 2 at frame 900, the snapshot at the next safe point, 8 recorded frames, one warm-up
    // replay and three counted ones.
    const std::string err = run({}, 2 + 5 * SPAN + 6);
    // The 48 frames are two up to the snapshot, five spans of 8 (one recorded, one warm-up, three
    // counted) and six to spare.
    EXPECT_EQ(count(err, " snap boundary=900 "), 1u) << err;
    EXPECT_EQ(count(err, "ambient-prime begin"), 1u) << err;
    EXPECT_EQ(count(err, " load ambient pre pass=0 via=present dirty_resume="), 1u) << err;
    EXPECT_EQ(count(err, " load ambient pre pass="), 4u) << err;
    EXPECT_EQ(count(err, " ls_sup=0 ls_mode=0 idle_skip=0 ovl=0 txt_div="), 4u) << err;
    EXPECT_EQ(count(err, "ambient-prime done \xE2\x80\x94 starting counted resims"), 1u) << err;
    EXPECT_EQ(count(err, "replay#1 begin"), 1u) << err;
    EXPECT_EQ(count(err, "replay#2 begin pc="), 1u) << err;
    EXPECT_EQ(count(err, "post_load MATCH parts=-"), 2u) << "replays 2 and 3 start where replay 1 did\n" << err;
    EXPECT_NE(err.find("tanvelisk: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                       "restore-drift 0/8 (pass=1 fail=0)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(count(err, "COLD"), 0u);
    EXPECT_EQ(count(err, "DIVERGE"), 0u);
    EXPECT_EQ(count(err, "aborted"), 0u);
    EXPECT_EQ(selfcheck_state(), 1) << "back to idle, next window an interval later";
    EXPECT_GT(live_frames, SPAN) << "input was scripted while live";
}

TEST_F(Selfcheck, InjectedFaultGivesOneColdMismatchAtHalfSpanAndWarmStillPasses) {
    using namespace window_run;
    const std::string err = run({{"PSX_RB_SELFCHECK_FAULT", "1"}}, 2 + 5 * SPAN + 6);
    // Index 4 is half of the span of 8. The fault shows between replays 1 and 2 but not between 2
    // and 3, so it counts as a cold mismatch in one frame and the window still passes.
    EXPECT_EQ(count(err, "fault injected idx=4\n"), 1u) << err;
    EXPECT_EQ(count(err, " COLD "), 1u) << err;
    EXPECT_NE(err.find("tanvelisk: selfcheck win#1 COLD idx=4 parts=ram raw_pc="), std::string::npos) << err;
    EXPECT_NE(err.find("tanvelisk: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8; "
                       "restore-drift 0/8 (pass=1 fail=0)\n"),
              std::string::npos)
        << err;
}

TEST_F(Selfcheck, WithoutWarmUpTheFirstReloadIsCountedPassOne) {
    using namespace window_run;
    const std::string err = run({{"PSX_RB_SELFCHECK_PRIME", "0"}}, 2 + 4 * SPAN + 6);
    EXPECT_EQ(count(err, "ambient-prime"), 0u) << err;
    const size_t first_load = err.find(" load ambient pre ");
    ASSERT_NE(first_load, std::string::npos) << err;
    EXPECT_EQ(err.compare(first_load, 26, " load ambient pre pass=1 v"), 0) << err.substr(first_load, 40);
    EXPECT_EQ(count(err, "PASS warm-resim(#2vs#3) 8/8"), 1u) << err;
}

TEST_F(Selfcheck, HostStateLeakingIntoGuestRamDivergesOnEveryPass) {
    using namespace window_run;
    const std::string err = run({{"PSX_RB_SELFCHECK_PRIME", "0"}}, 2 + 4 * SPAN + 6, true);
    // The leaked byte follows hook_calls, which keeps rising during replays, so the passes
    // disagree with one another and with the recording: warm, cold and drift each reach 8/8. The
    // byte would wrap at 256 calls, far beyond this run of 40 frames.
    EXPECT_NE(err.find("tanvelisk: selfcheck win#1 COLD idx=0 parts=ram raw_pc="), std::string::npos) << err;
    EXPECT_NE(err.find("tanvelisk: selfcheck win#1 DIVERGE idx=0 parts=ram core="), std::string::npos) << err;
    EXPECT_EQ(count(err, " DIVERGE "), SPAN) << "every replayed frame differs";
    EXPECT_NE(err.find("tanvelisk: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=8/8 first_idx=0; "
                       "cold(#1vs#2) mismatched=8/8 first_idx=0; restore-drift 8/8 (first idx=0 parts=ram) "
                       "(pass=0 fail=1)"),
              std::string::npos)
        << err;
}

TEST_F(Selfcheck, NoWindowWhileA24BitMovieShows) {
    demo_machine(2);
    init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}});
    game_started_set(true);
    gpu_gp1_write(0x08000010);   // display mode: 24-bit colour
    // These ticks go past frame 900, so the colour depth alone holds the window back; once the
    // mode is cleared, a single tick opens it.
    ticks(1000);
    EXPECT_EQ(selfcheck_state(), 1);
    gpu_gp1_write(0x08000000);
    ticks(1);
    EXPECT_EQ(selfcheck_state(), 2);
}
