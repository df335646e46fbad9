// Freeze watchdog: ticks and counters driven by the test, dumps and the heartbeat written into
// a scratch folder.
#include "diagnostics/freeze_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/frame_history.h"
#include "json_check_testlib.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/mdec.h"

// The main thread waits here while another thread samples its stack; exported by name so the
// dump can name it.
extern "C" __attribute__((noinline)) void watchdog_test_main_thread_waits(std::atomic<bool>* done) {
    while (!done->load()) asm volatile("" ::: "memory");
}

namespace {

// Each test starts with a reset watchdog whose files land in dir, because SetUp makes that the
// current directory. Some tests call SetUp again for each table row; that resets the watchdog and
// the counters but leaves the files of the row before.
struct FreezeWatchdogTest : ::testing::Test {
    ScopedTempDir dir{"watchdog"};
    // Read when the fixture is built, before SetUp changes the directory, so a second SetUp call
    // cannot overwrite it with the scratch folder.
    std::filesystem::path old_cwd = std::filesystem::current_path();

    void SetUp() override {
        std::filesystem::current_path(dir.path());
        freeze_watchdog_reset();
        freeze_watchdog_bind_main_thread("psx-runtime");
        // From here a tick sees progress only where a test moves one of these values; left alone,
        // they look like a frozen guest.
        cur_frame = 0;
        current_func = 0x80010000;
        last_store_pc = 0x80010010;
        dirty_counters.dirty_ram_insns = 0;
        psx_cycle_count = 0;
        mdec_reset();
    }
    void TearDown() override {
        freeze_watchdog_reset();
        freeze_watchdog_bind_main_thread("psx-runtime");
        std::filesystem::current_path(old_cwd);
    }
    std::vector<std::string> dumps() const { return files_starting(dir.path().string(), "psx_freeze_dump_"); }
    std::string heartbeat() const { return read_text(dir / "psx_freeze_heartbeat.json"); }
};

// A second thread ticks 60 times while this one spins in a function with a known name. kinds is
// read only after the join, so it needs no lock.
TEST_F(FreezeWatchdogTest, FrozenFrameCounterGivesOneHardFreezeDumpWithMainStack) {
    std::atomic<bool> done{false};
    std::vector<uint32_t> kinds;
    std::thread watchdog([&] {
        for (int i = 0; i < 60; ++i) kinds.push_back(freeze_watchdog_tick());
        // Set after the last tick, so the main thread is kept waiting in the named function until
        // the sampling is over.
        done.store(true);
    });
    watchdog_test_main_thread_waits(&done);
    watchdog.join();

    // A verdict takes 20 samples: ticks 0 to 18 return 0 and tick 19 is the first to report.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(kinds[i], 0u) << "tick " << i;
    EXPECT_EQ(kinds[19], uint32_t(WEDGE_HARD_FREEZE));
    const auto names = dumps();
    ASSERT_EQ(names.size(), 1u) << "one dump for the whole freeze";
    EXPECT_EQ(names[0].substr(names[0].size() - 7), "_0.json");
    const std::string dump = read_text(dir / names[0]);
    EXPECT_EQ(json_error(dump), "") << dump;
    EXPECT_NE(dump.find("\"wedge_kind_name\": \"hard_freeze\""), std::string::npos);
    // The function name is looked for only between these two keys, so a mention elsewhere in the
    // dump would not pass.
    const size_t stack = dump.find("\"main_stack\": [");
    const size_t samples = dump.find("\"main_stack_samples\":[]");
    ASSERT_NE(stack, std::string::npos);
    ASSERT_NE(samples, std::string::npos);
    EXPECT_NE(dump.substr(stack, samples - stack).find("watchdog_test_main_thread_waits"), std::string::npos)
        << dump.substr(stack, samples - stack);
    EXPECT_EQ(freeze_dump_counts().written, 1u);
    const std::string hb = heartbeat();
    EXPECT_EQ(json_error(hb), "") << hb;
    EXPECT_NE(hb.find("\"automatic_freeze_dumps\": 1,"), std::string::npos);
}

// The dump lists the frame history's last 3,600 records, oldest first, or "[]" without one.
TEST_F(FreezeWatchdogTest, HardFreezeDumpListsTheLast3600FrameHistoryRecords) {
    struct Case {
        const char* name;
        uint32_t frames;     // frames captured before the freeze (0: history never allocated)
        size_t records;
        uint32_t first, last;
    };
    // 4,000 frames are numbered 0 to 3999; keeping the last 3,600 makes 4000 - 3600 = 400 the
    // oldest one listed.
    static const Case cases[] = {
        {"no history", 0, 0, 0, 0},
        {"a few frames", 5, 5, 0, 4},
        {"more than the dump holds", 4000, 3600, 400, 3999},
    };
    setenv("PSX_DISPLAY_RING", "0", 1);
    CpuContext cpu{};
    cpu.cop0[COP0_SR] = 0x40000401;
    for (const Case& c : cases) {
        SetUp();
        // All rows share one folder, so the dump of the row before has to go or the count of one
        // below would fail.
        for (const auto& name : dumps()) std::filesystem::remove(dir / name);
        frame_history_reset();
        diag_set_cpu_context(&cpu);
        if (c.frames) frame_history_allocate();
        for (uint32_t f = 0; f < c.frames; ++f) {
            cur_frame = f;
            frame_capture_step();
        }
        for (int i = 0; i < 20; ++i) freeze_watchdog_tick();
        const auto names = dumps();
        ASSERT_EQ(names.size(), 1u) << c.name;
        const std::string dump = read_text(dir / names[0]);
        EXPECT_EQ(json_error(dump), "") << c.name;
        const size_t at = dump.find("\"frame_history\": [");
        ASSERT_NE(at, std::string::npos) << c.name;
        // Cut off at a later key, so that records of other sections are not counted.
        const std::string list = dump.substr(at, dump.find("\"sio_pc_trace\"") - at);
        size_t n = 0;
        for (size_t p = list.find("{\"frame\":"); p != std::string::npos; p = list.find("{\"frame\":", p + 1)) ++n;
        EXPECT_EQ(n, c.records) << c.name;
        if (!c.records) {
            EXPECT_NE(list.find("\"frame_history\": [],"), std::string::npos) << c.name << list;
            continue;
        }
        const std::string first = "{\"frame\":" + std::to_string(c.first) + ",";
        const std::string last = "{\"frame\":" + std::to_string(c.last) + ",";
        EXPECT_LT(list.find(first), list.find(last)) << c.name;
        EXPECT_NE(list.find("\"sr\":\"0x40000401\""), std::string::npos) << c.name;
        EXPECT_NE(list.find("\"last_func\":\"(no tracking)\""), std::string::npos) << c.name;
        EXPECT_NE(list.find("\"disp\":{\"x\":"), std::string::npos) << c.name;
    }
    frame_history_reset();
    // cpu ends with this test, so the context must not go on pointing at it.
    diag_set_cpu_context(nullptr);
    unsetenv("PSX_DISPLAY_RING");
}

// Nothing moves for 600 ticks, 30 times what a hard freeze needs, yet modal mode holds the verdict
// back. Those samples do not count afterwards: it takes 20 new ones before the freeze is reported.
TEST_F(FreezeWatchdogTest, ModalLoopGivesNoDumpAndEvaluationRestartsAfter20Samples) {
    freeze_watchdog_set_modal(1);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(freeze_watchdog_tick(), 0u) << "modal tick " << i;
    EXPECT_TRUE(dumps().empty());
    freeze_watchdog_set_modal(0);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(freeze_watchdog_tick(), 0u) << "tick " << i << " after the modal loop";
    EXPECT_EQ(freeze_watchdog_tick(), uint32_t(WEDGE_HARD_FREEZE));
}

// The frame counter moves on every tick, which rules out a hard freeze, while current_func stays
// where SetUp put it. The 20th tick calls that a spin freeze, unless the MDEC has been at work.
TEST_F(FreezeWatchdogTest, SpinWithAdvancingFramesIsSpinFreezeUnlessAMovieDecodes) {
    struct Case {
        const char* name;
        bool movie;
        uint32_t kind;
        size_t dumps;
    };
    static const Case cases[] = {{"no movie", false, WEDGE_SPIN_FREEZE, 1}, {"movie decoding", true, WEDGE_NONE, 0}};
    for (const Case& c : cases) {
        SetUp();
        for (const auto& name : dumps()) std::filesystem::remove(dir / name);
        if (c.movie) {
            mdec_command_write(0x30000001);   // colour decode of one parameter word
            mdec_command_write(0x00000000);
            ASSERT_TRUE(mdec_active_within(1)) << c.name;
        }
        uint32_t kind = 0;
        for (int i = 0; i < 20; ++i) {
            cur_frame += 1;
            kind = freeze_watchdog_tick();
        }
        EXPECT_EQ(kind, c.kind) << c.name;
        const auto names = dumps();
        ASSERT_EQ(names.size(), c.dumps) << c.name;
        if (!names.empty()) {
            const std::string dump = read_text(dir / names[0]);
            EXPECT_EQ(json_error(dump), "") << c.name;
            EXPECT_NE(dump.find("\"wedge_kind_name\": \"spin_freeze\""), std::string::npos) << c.name;
        }
    }
}

// A dump that fails is tried again on the next tick: the 20th, 21st and 22nd ticks make the three
// failures. The 23rd finds the class used up.
TEST_F(FreezeWatchdogTest, DumpThatCannotBeOpenedFailsAndTheClassIsDoneAfterThree) {
    // The folder in the bound name does not exist, which makes opening the dump fail.
    freeze_watchdog_bind_main_thread("no-such-folder/psx-runtime");
    for (int i = 0; i < 20; ++i) freeze_watchdog_tick();
    EXPECT_EQ(freeze_dump_counts().failed, 1u);
    freeze_watchdog_tick();
    freeze_watchdog_tick();
    EXPECT_EQ(freeze_dump_counts().failed, 3u);
    EXPECT_EQ(freeze_dump_counts().suppressed, 0u);
    for (int i = 0; i < 10; ++i) freeze_watchdog_tick();
    const FreezeDumpCounts n = freeze_dump_counts();
    EXPECT_EQ(n.failed, 3u) << "no fourth try";
    EXPECT_EQ(n.written, 0u);
    // The ten further ticks count as one suppressed dump, not ten.
    EXPECT_EQ(n.suppressed, 1u);
    EXPECT_TRUE(dumps().empty());
}

TEST_F(FreezeWatchdogTest, HeartbeatRingListsTheSamplesTakenUpTo64) {
    struct Case {
        int ticks;
        size_t listed;
    };
    // The rows 63, 64 and 70 sit around the ring's size: after 70 ticks the six oldest samples are
    // no longer listed.
    static const Case cases[] = {{1, 1}, {5, 5}, {63, 63}, {64, 64}, {70, 64}};
    for (const Case& c : cases) {
        freeze_watchdog_reset();
        for (int i = 0; i < c.ticks; ++i) {
            // Frame and function both move, so the run looks alive and not like the hard or spin
            // freeze of the tests above.
            cur_frame += 1;
            current_func += 4;
            freeze_watchdog_tick();
        }
        const std::string hb = heartbeat();
        EXPECT_EQ(json_error(hb), "") << c.ticks;
        EXPECT_EQ(count_of(hb, "{\"wall\":"), c.listed) << c.ticks << " ticks";
    }
}

TEST_F(FreezeWatchdogTest, HeartbeatReaderAlwaysSeesAWholeFile) {
    // The first heartbeat must exist before the reader starts: a missing file reads as an empty
    // string, which json_error rejects with "unexpected end".
    freeze_watchdog_tick();
    std::atomic<bool> stop{false};
    int reads = 0, bad = 0;
    std::string first_bad;
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string text = heartbeat();
            ++reads;
            if (json_error(text) != "") {
                if (bad++ == 0) first_bad = text;
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        cur_frame += 1;
        current_func += 4;
        freeze_watchdog_tick();
    }
    stop.store(true);
    reader.join();
    // Without a single read the zero in bad would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0) << first_bad.substr(0, 300);
}

}  // namespace
