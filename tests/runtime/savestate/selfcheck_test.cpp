#include "runtime/savestate/selfcheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/temp_dir.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/guest_threads.h"
#include "runtime/savestate/safe_point_hooks.h"
#include "runtime/savestate/savestate_service.h"
#include "runtime/savestate/session_frontend.h"
#include "runtime/savestate/slot_files.h"
#include "runtime/savestate/snapshot_identity.h"
#include "snapshot_testlib.h"

namespace {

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
    selfcheck_bb_edge(&g_cpu, TEST_ENTRY + 8);
    const std::string snap = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snap.rfind("tanvelisk: selfcheck win#1 snap boundary=900 pc=0x80010008 bytes=", 0), 0u) << snap;
    EXPECT_EQ(snap.find("(picked)"), std::string::npos);
    EXPECT_EQ(selfcheck_state(), 3);
    EXPECT_TRUE(selfcheck_window_active());
    ticks(2);
    ScopedTempDir dir;
    testing::internal::CaptureStdout();
    savestate_configure(dir.path().string().c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, "scph1001", 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(savestate_request_save(1), 1);
    EXPECT_EQ(ticks(1), "tanvelisk: selfcheck win#1 aborted (user savestate during record)\n");
    EXPECT_EQ(selfcheck_state(), 1);
    EXPECT_FALSE(selfcheck_window_active());
    savestate_service_reset();
    savestate_slots_reset();
}

TEST_F(Selfcheck, MashPressesOnEveryChangeAndStartInAboutEightPercent) {
    init({{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "1"}, {"PSX_RB_SELFCHECK_MASH", "1"},
          {"PSX_RB_SELFCHECK_MASH_RATE", "100"}});
    uint16_t word = 0;
    uint16_t last = 0xFFFF;
    int presses = 0, starts = 0;
    for (int frame = 0; presses < 10000; ++frame) {
        ASSERT_EQ(selfcheck_input_mash(&word), 1);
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
    EXPECT_NEAR(starts / 100.0, 8.0, 2.0);

    clean();
    uint16_t untouched = 0x1234;
    EXPECT_EQ(selfcheck_input_mash(&untouched), 0) << "off without the switch";
    EXPECT_EQ(untouched, 0x1234);
}

}  // namespace
