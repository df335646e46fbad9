/*
 * Checks how the capture code records which guest code ran and writes it to disk: snapshots of
 * code about to be overwritten, periodic snapshots by autocapture, and the hand-over to a compile
 * job. start() resets the capture state and points it at a test folder, arm() adds a seed, without
 * which nothing is captured, and ran() marks code as executed by setting bitmap bits directly. A
 * writer works in the background, so tests drain it or wait for it before they look at files.
 * AutoRig replaces the compile job and the clock, and tick_after moves time on.
 */
#include "runtime/overlay/overlay_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/json_check_testlib.h"
#include "overlay_testlib.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/autocompile_status.h"
#include "runtime/overlay/capture_writer.h"

namespace fs = std::filesystem;

namespace {

std::string store_dir;

void start(bool started = true) {
    overlay_test_power_on();
    overlay_capture_reset();
    capture_writer_reset();
    store_dir = overlay_test_dir("capture");
    overlay_capture_path_set((store_dir + "/overlay_captures.json").c_str());
    overlay_capture_store_ready_set(true);
    game_started_set(started);
}

void arm() {
    const uint8_t block[4] = {1, 2, 3, 4};
    capture_seed_add(0x70000, 4, block);
    ASSERT_TRUE(overlay_capture_armed());
}

void ran(uint32_t off) {
    // One bit stands for a 4-byte word and one for a 4 KB page, 32 to an array element. Offset
    // 0x20010 is word 0x8004, so element 0x400, bit 4; its page 0x20 is element 1, bit 0.
    executed_word_bitmap[off >> 7] |= 1u << ((off >> 2) & 31);
    executed_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
}
void entered(uint32_t off) { entry_bitmap[off >> 7] |= 1u << ((off >> 2) & 31); }
// Fits the word and entry maps alone; the page map needs the shifts 17 and 12.
bool bit(const uint32_t* map, uint32_t off) { return (map[off >> 7] >> ((off >> 2) & 31)) & 1; }

size_t history_files() { return files_starting(store_dir + "/overlay_captures.json.d", "").size(); }

TEST(OverlayCapture, SeedsArmCaptureOnlyAfterTheGameStarted) {
    start(false);
    const std::vector<uint8_t> block(64, 0xAB);
    capture_seed_add(0x20000, 64, block.data());
    EXPECT_FALSE(overlay_capture_armed());
    EXPECT_EQ(capture_seed_count(), 0);
    EXPECT_EQ(overlay_capture_flush(), 0u) << "nothing is written while unarmed";
    game_started_set(true);
    capture_seed_add(0x20000, 64, block.data());
    EXPECT_TRUE(overlay_capture_armed());
    capture_seed_add(0x20000, 64, block.data());
    EXPECT_EQ(capture_seed_count(), 1) << "the same block twice";
    const std::vector<uint8_t> other(32, 0xCD);
    capture_seed_add(0x20000, 32, other.data());
    EXPECT_EQ(capture_seed_count(), 1) << "the same offset is replaced";
    // A zero length neither adds nor removes a seed: the loop brings 4,095 new offsets, and the
    // total of 4,096 needs the one already there.
    capture_seed_add(0x20000, 0, block.data());
    for (uint32_t i = 1; i < 4096; ++i) capture_seed_add(0x20000 + i * 4, 4, block.data());
    EXPECT_EQ(capture_seed_count(), 4096);
    capture_seed_add(0x60000, 4, block.data());
    EXPECT_EQ(capture_seed_count(), 4096) << "the 4,097th offset is ignored";
    overlay_capture_reset();
}

TEST(OverlayCapture, OutgoingSnapshotsOnlyWhereCodeRan) {
    start();
    arm();
    // Pages that never ran code: nothing taken, nothing cleared.
    entered(0x20010);
    // Three calls that must do nothing: the page has an entry bit but no executed code, then the
    // length is zero, then the range starts right behind RAM.
    overlay_preserve_outgoing(0x80020000, 0x1000);
    overlay_preserve_outgoing(0x80030000, 0);
    overlay_preserve_outgoing(0x80000000 + guest_ram_size, 0x1000);
    ran(0x40000);
    EXPECT_TRUE(bit(entry_bitmap, 0x20010));
    EXPECT_TRUE(bit(executed_word_bitmap, 0x40000));
    capture_queue_for_shutdown();
    EXPECT_EQ(capture_outgoing_peak(), 0u);
    EXPECT_EQ(history_files(), 0u);

    // Over code that ran: a snapshot is queued and the range's bits go; others stay.
    preserve_writer_ensure();
    ran(0x20010);
    ran(0x21000);
    ran(0x30000);
    // 0x20100 to 0x210FF is widened to whole pages, which is why the word at 0x20010, below the
    // given start, is captured and cleared too.
    overlay_preserve_outgoing(0x80020100, 0x1000);   // pages 0x20 and 0x21
    EXPECT_FALSE(bit(executed_word_bitmap, 0x20010));
    EXPECT_FALSE(bit(executed_word_bitmap, 0x21000));
    EXPECT_FALSE(bit(entry_bitmap, 0x20010));
    EXPECT_FALSE(executed_page_bitmap[1] & 1) << "page 0x20";
    EXPECT_TRUE(bit(executed_word_bitmap, 0x30000));
    EXPECT_EQ(capture_outgoing_peak(), 1u);
    capture_queue_for_shutdown();
    EXPECT_EQ(capture_outgoing_depth(), 0u);
    EXPECT_EQ(history_files(), 1u);
    const std::string text = read_text(store_dir + "/overlay_captures.json");
    EXPECT_EQ(json_error(text), "");
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80020010\", \"0x80021000\"]"), std::string::npos)
        << text.substr(0, 300);
    EXPECT_EQ(text.find("0x80030000"), std::string::npos) << "pages outside the widened range are not selected";
    overlay_capture_reset();
}

int (*saved_create)(const char*);
int failing_create(const char*) {
    errno = EACCES;
    return -1;
}

TEST(OverlayCapture, FailingStoreKeepsAtMostEightOutgoingSnapshots) {
    start();
    arm();
    // Keeps the pauses between write attempts short while the store is failing.
    capture_retry_base_ms = 1;
    saved_create = fs_replace_create_step;
    fs_replace_create_step = failing_create;
    testing::internal::CaptureStderr();
    // A hundred snapshots against a limit of eight: the queue cannot drain while the store fails,
    // so later ones are dropped with the error message checked below.
    for (int i = 0; i < 100; ++i) {
        ran(0x20000);
        overlay_preserve_outgoing(0x80020000, 0x1000);
        EXPECT_LE(capture_outgoing_depth(), CAPTURE_OUTGOING_MAX);
        EXPECT_FALSE(bit(executed_word_bitmap, 0x20000)) << "cleared even when nothing could be stored";
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(capture_outgoing_peak(), CAPTURE_OUTGOING_MAX);
    EXPECT_NE(err.find("tanvelisk: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
              std::string::npos);
    // The store works again: the queue drains at shutdown.
    fs_replace_create_step = saved_create;
    capture_queue_for_shutdown();
    EXPECT_EQ(capture_outgoing_depth(), 0u);
    // At least one, not eight: snapshots with the same content share one history file, as the
    // back-off test below also shows.
    EXPECT_GE(history_files(), 1u);
    overlay_capture_reset();
}

// A compile job that counts its starts and answers as told.
struct FakeJob {
    bool accept = true;
    int starts = 0;
};
// The ops table holds plain function pointers without a context argument, so the fake's state has
// to be global; AutoRig starts it afresh.
FakeJob job;
bool fake_configured() { return true; }
bool fake_start() {
    ++job.starts;
    return job.accept;
}
bool fake_running() { return false; }
void fake_finish() {}
const AutocompileOps fake_ops = {"gcc", fake_configured, fake_start, fake_running, fake_finish};

uint64_t fake_ms;
uint64_t clock_ms() { return fake_ms; }

void wait_for_writer() {
    for (int i = 0; i < 2000; ++i) {
        int state = 0;
        autocapture_writer_state_get(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        // State 1 means a write is in progress; 0 is idle, and another value is a finished write
        // whose result a later tick still has to collect. After 2,000 polls, about two seconds,
        // the loop gives up quietly.
        if (state != 1) return;
        host_sleep_ms(1);
    }
}

struct AutoRig {
    AutoRig() {
        start();
        arm();
        job = FakeJob{};
        autocapture_ops_override(&fake_ops);
        autocapture_clock_set(clock_ms);
        autocapture_enable_set(true);
        cur_frame = 1000;
        fake_ms = 100000;
    }
    ~AutoRig() {
        // The overrides are global and would outlive this test; null takes the fakes out again.
        autocapture_ops_override(nullptr);
        autocapture_clock_set(nullptr);
        overlay_capture_reset();
    }
    // One interval later with the given growth of interpreted work.
    std::string tick_after(uint64_t frames, uint64_t dispatches, uint64_t insns) {
        cur_frame += frames;
        fake_ms += frames * 17;
        dirty_counters.dirty_dispatches += dispatches;
        dirty_counters.dirty_ram_insns += insns;
        autocapture_tick();
        wait_for_writer();
        return autocapture_gate_name();
    }
    bool writing() {
        bool pending = false;
        int state = 0;
        autocapture_writer_state_get(nullptr, &state, &pending, nullptr, nullptr, nullptr);
        // Stays true after the write has ended until a tick has collected it, which is why the
        // tests still see true right after tick_after.
        return state != 0 || pending;
    }
};

TEST(OverlayCapture, AutocaptureNeedsEnoughNewInterpretedWork) {
    AutoRig rig;
    // Both values sit one below their limits of 128 dispatches and 100,000 instructions.
    EXPECT_EQ(rig.tick_after(120, 127, 99999), "none");
    EXPECT_FALSE(rig.writing()) << "127 dispatches and 99,999 instructions";
    uint64_t pressure = 0;
    autocapture_stats_get(nullptr, nullptr, &pressure);
    EXPECT_EQ(pressure, 127u);
    EXPECT_EQ(autocapture_insns_pressure(), 99999u);
    EXPECT_EQ(rig.tick_after(1, 0, 0), "interval");
    EXPECT_EQ(rig.tick_after(119, 0, 0), "none") << "120 frames since the last sample";
    ran(0x20000);
    EXPECT_EQ(rig.tick_after(120, 128, 0), "none");
    EXPECT_TRUE(rig.writing()) << "128 dispatches take a snapshot";
    EXPECT_FALSE(bit(executed_word_bitmap, 0x20000)) << "the next snapshot holds only later code";
    EXPECT_EQ(rig.tick_after(1, 0, 0), "write-join");
    EXPECT_EQ(job.starts, 1);
    uint64_t triggers = 0;
    autocapture_stats_get(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, 1u);
    EXPECT_EQ(history_files(), 1u);
    // 100,000 instructions also take one, once 300 frames passed since the last.
    EXPECT_EQ(rig.tick_after(150, 0, 100000), "none");
    EXPECT_FALSE(rig.writing()) << "the snapshot interval has not passed";
    // Counted from the last snapshot this is 1 + 150 + 150 = 301 frames, while the tick before
    // stood at 151.
    EXPECT_EQ(rig.tick_after(150, 0, 100000), "none");
    EXPECT_TRUE(rig.writing());
    EXPECT_EQ(rig.tick_after(1, 0, 0), "write-join");
    EXPECT_EQ(rig.tick_after(1, 0, 0), "interval");
    autocapture_enable_set(false);
    EXPECT_EQ(rig.tick_after(1, 0, 0), "disabled");
}

TEST(OverlayCapture, FutileHandOversBackOffUpTo128) {
    AutoRig rig;
    uint32_t mult = 0;
    uint64_t futile = 0;
    for (int round = 0; round < 10; ++round) {
        autocapture_backoff_get(nullptr, &mult);
        ran(0x20000);   // the same content every time
        // Waits one frame longer than the back-off demands: 301 frames at multiplier 1, 38,401 at
        // 128. The 128 dispatches are enough new work to trigger a snapshot.
        rig.tick_after(uint64_t(mult) * 300 + 1, 128, 0);
        ASSERT_TRUE(rig.writing()) << "round " << round;
        EXPECT_EQ(rig.tick_after(1, 0, 0), "write-join");
    }
    autocapture_backoff_get(&futile, &mult);
    EXPECT_EQ(job.starts, 1) << "the same capture is compiled once";
    // Ten rounds: the first starts the job, and the other nine bring the same content and start
    // nothing.
    EXPECT_EQ(futile, 9u) << "the last one found 128 and kept it";
    EXPECT_EQ(history_files(), 1u);
    EXPECT_EQ(mult, 128u);
}

TEST(OverlayCapture, RefusedStartRetriesAfterGrowingPauses) {
    AutoRig rig;
    job.accept = false;
    ran(0x20000);
    rig.tick_after(120, 128, 0);
    EXPECT_EQ(rig.tick_after(1, 0, 0), "write-join");
    EXPECT_EQ(job.starts, 1);
    // Each refusal lengthens the pause by 6 frames up to 60, where it stays.
    const int waits[] = {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60};
    for (int w : waits) {
        // For a pause of 6 the ticks land on frames 5, 5 and 6 after the refusal, and only the
        // last may start the job again.
        EXPECT_EQ(rig.tick_after(uint64_t(w) - 1, 0, 0), "provider-pending");
        const int before = job.starts;
        rig.tick_after(0, 0, 0);
        EXPECT_EQ(job.starts, before) << "not before " << w << " frames";
        rig.tick_after(1, 0, 0);
        EXPECT_EQ(job.starts, before + 1) << "after " << w << " frames";
    }
    job.accept = true;
    rig.tick_after(60, 0, 0);
    bool provider = true;
    autocapture_writer_state_get(nullptr, nullptr, nullptr, nullptr, &provider, nullptr);
    EXPECT_FALSE(provider);
}

TEST(OverlayCapture, ShutdownDrainsAndJoins) {
    AutoRig rig;
    ran(0x20000);
    rig.tick_after(120, 128, 0);
    // Different code from the periodic snapshot, so the two do not fall together into one history
    // file.
    ran(0x30000);
    overlay_preserve_outgoing(0x80030000, 4);
    capture_writer_shutdown();
    capture_queue_for_shutdown();
    // Both variables start with values other than the expected ones, so the checks fail if nothing
    // is filled in.
    int state = -1;
    bool pending = true;
    autocapture_writer_state_get(nullptr, &state, &pending, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, 0);
    EXPECT_FALSE(pending);
    EXPECT_EQ(capture_outgoing_depth(), 0u);
    EXPECT_EQ(history_files(), 2u) << "the periodic and the outgoing snapshot";
}

}  // namespace
