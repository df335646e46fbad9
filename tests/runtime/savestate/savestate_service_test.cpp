// The save-state service: requests are refused or queued, then carried out at a safe point;
// a save writes the slot, a failed load leaves the game exactly as it was, and a load that
// succeeds resumes the guest at the restored PC so that the run repeats itself exactly.
#include "runtime/savestate/savestate_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "e2e/rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/scheduler.h"
#include "runtime/savestate/frontend_services.h"
#include "runtime/savestate/slot_files.h"
#include "runtime/savestate/snapshot_format.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/savestate/snapshot_loader.h"
#include "runtime/savestate/snapshot_writer.h"
#include "snapshot_testlib.h"

namespace fs = std::filesystem;

namespace {

// One finished operation as reported to the frontend: op is 0 for a save and 1 for a load. A
// failed load of slot 3 is {1, 3, 0}. The defaulted comparison lets a test match the whole list,
// order included, in one EXPECT_EQ.
struct Toast {
    int op, slot, ok;
    bool operator==(const Toast&) const = default;
};
std::vector<Toast> toasts;
std::vector<std::string> notices;

const SavestateFrontendOps recording_frontend = {
    nullptr, [](int op, int slot, int ok) { toasts.push_back({op, slot, ok}); },
    [](int, int, const char* text) { notices.push_back(text); }, nullptr};

// Milliseconds, for the test that installs its own clock; 2000.0 is the two seconds a save may
// wait.
double fake_now = 0.0;

std::string status() {
    char text[160];
    savestate_status_json(text, sizeof text);
    return text;
}

// The machine as a load would see it: LZCR in the form the GTE reads it (from LZCS) and the
// multiply/divide and GTE ready cycles as "ready now" once they lie in the past, the forms the
// snapshot stores them in.
MachineImage canonical_image() {
    MachineImage m = machine_image();
    CpuContext c = g_cpu;
    c.gte_data[31] = snapshot_lzcr(c.gte_data[30]);
    // A ready cycle of 90 at cycle 100 becomes 100, while one of 130 stays 130. Without this, two
    // machines that behave alike could differ by a stale number.
    c.muldiv_ready_cycle = std::max(c.muldiv_ready_cycle, psx_cycle_count);
    c.gte_ready_cycle = std::max(c.gte_ready_cycle, psx_cycle_count);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
    m.cpu.assign(bytes, bytes + sizeof c);
    return m;
}

// The machine brought up to date the way taking a snapshot does (devices caught up to the CPU).
MachineImage settled_image() {
    // The returned bytes are dropped; the call is made for its side effect. It has to come before
    // canonical_image, or catching the devices up later would look like a change made by the
    // failed load.
    snapshot_of_machine(true);
    return canonical_image();
}

std::string pst_path(int slot) {
    char path[SLOT_PATH_MAX];
    slot_pst_path(slot, path, sizeof path);
    return path;
}

class SavestateService : public testing::Test {
protected:
    // The variable is set before guest_threads_reset, the order kept wherever a test changes it.
    // Configuring follows the resets because savestate_slots_reset would throw the configuration
    // away again.
    void SetUp() override {
        setenv("PSX_HLE_SCHEDULER", "1", 1);   // loads need the HLE thread scheduler
        guest_threads_reset();
        savestate_service_reset();
        savestate_slots_reset();
        testing::internal::CaptureStdout();
        savestate_configure(dir.path().string().c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, "scph1001", 0);
        testing::internal::GetCapturedStdout();
        toasts.clear();
        notices.clear();
        savestate_frontend_set(&recording_frontend);
        fake_now = 0.0;
    }
    // Detaching the recorder first keeps the resets from reaching it. The section refusal that one
    // test arms is switched off here, or later loads would still fail.
    void TearDown() override {
        savestate_frontend_set(nullptr);
        savestate_service_reset();
        savestate_slots_reset();
        snapshot_load_refuse_apply(0);
        unsetenv("PSX_HLE_SCHEDULER");
        guest_threads_reset();
    }
    // Runs the service once on g_cpu and returns what it printed on stderr.
    static std::string serve(uint32_t hint) {
        // The hint is the resume PC offered by the caller, 0 meaning none. googletest allows one
        // stderr capture at a time, so this cannot be called while a test holds its own.
        testing::internal::CaptureStderr();
        savestate_service(&g_cpu, hint);
        return testing::internal::GetCapturedStderr();
    }
    ScopedTempDir dir;
};

// ---- the round trip on the demo ROM ----

struct RoundTrip {
    // recorded pairs guest time with the machine at that time. Guest time is the key because it
    // goes back on a load while the host frame number keeps rising.
    uint32_t save_frame, load_frame;
    std::vector<std::pair<uint64_t, MachineImage>> recorded;
    int replayed, mismatches;
    std::string status_after_save;
    std::string first_difference;
};
RoundTrip rt;

// Goes through three phases: ask for the save at save_frame, record each frame from the completed
// save up to load_frame, then look up each later frame by its cycle and compare. The requests are
// only queued here; the service carries them out at a later safe point.
void round_trip_hook(uint32_t frame) {
    if (frame == rt.save_frame) {
        EXPECT_EQ(savestate_request_save(2), 1);
    }
    const bool saved = savestate_last_saved_pc() != 0;
    if (saved && rt.status_after_save.empty()) rt.status_after_save = status();
    if (saved && frame < rt.load_frame) rt.recorded.emplace_back(scheduler_now(), canonical_image());
    if (frame == rt.load_frame) {
        EXPECT_EQ(savestate_request_load(2), 1);
    }
    // The sum keeps this branch open: once one frame has matched, replayed is above 0 and the
    // answer of savestate_take_loaded no longer matters.
    if (frame > rt.load_frame && savestate_take_loaded() + rt.replayed > 0) {
        for (const auto& [cycle, image] : rt.recorded) {
            if (cycle != scheduler_now()) continue;
            rt.replayed += 1;
            const MachineImage now = canonical_image();
            if (!(now == image)) {
                rt.mismatches += 1;
                if (rt.first_difference.empty()) rt.first_difference = image_difference(image, now);
            }
        }
    }
}

TEST_F(SavestateService, ASavedSlotLoadsBackAndTheRunRepeatsExactly) {
    rom_demo_power_on(false);
    // Save at frame 10, load at 16. Ending the run at 24 leaves room after the load for the few
    // frames recorded in between to come round again.
    rt = RoundTrip{10, 16, {}, 0, 0, "", ""};
    testing::internal::CaptureStderr();
    rom_demo_run(24, round_trip_hook);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: SAVED slot 2 @ pc="), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: LOADED slot 2 -> resuming pc="), std::string::npos) << err;
    EXPECT_EQ(rt.status_after_save, "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":2");
    // Without a minimum, an empty recording would satisfy the two checks that follow: 0 replayed,
    // 0 mismatched.
    ASSERT_GE(rt.recorded.size(), 4u);
    EXPECT_EQ(rt.replayed, int(rt.recorded.size())) << "every recorded frame comes round again";
    EXPECT_EQ(rt.mismatches, 0) << rt.first_difference;
    EXPECT_TRUE(fs::exists(pst_path(2)));
    // generation counts finished operations: 1 after the save, 2 after the load. The tests below
    // show that a failed one counts too.
    EXPECT_EQ(status(), "\"generation\":2,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":2");
    EXPECT_EQ(toasts, (std::vector<Toast>{{0, 2, 1}, {1, 2, 1}}));
}

// ---- the service table, on a machine that is not running ----

TEST_F(SavestateService, AMissingSlotFileFailsTheLoadAndChangesNothing) {
    demo_machine(3);
    const MachineImage before = settled_image();
    ASSERT_EQ(savestate_request_load(3), 1);
    const std::string err = serve(g_cpu.pc);
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 3 " + pst_path(3) + "\n"), std::string::npos) << err;
    EXPECT_TRUE(canonical_image() == before) << image_difference(before, canonical_image());
    // The failure flag is cleared by reading it, so the second read gives 0.
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_load_failed(), 0);
    EXPECT_EQ(toasts, (std::vector<Toast>{{1, 3, 0}}));
    EXPECT_EQ(status(), "\"generation\":1,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":3");
}

TEST_F(SavestateService, ARestoredExceptionVectorIsUndone) {
    demo_machine(3);
    // The file is well formed and only its resume PC is unusable, so the load gets as far as
    // choosing where to resume and must then put the old machine back.
    CpuContext bad = g_cpu;
    bad.pc = 0x80000080;
    ASSERT_EQ(snapshot_write_file(&bad, SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, pst_path(4).c_str()), 1);
    // The machine must differ from the one in the file; with the same state in both, a load that
    // was not undone would go unnoticed.
    demo_machine(5);   // the game moved on
    const MachineImage before = settled_image();
    ASSERT_EQ(savestate_request_load(4), 1);
    const std::string err = serve(g_cpu.pc);
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 4 \xE2\x80\x94 resume pc=0x80000080 (null/undispatchable)\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(canonical_image() == before) << image_difference(before, canonical_image());
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(toasts, (std::vector<Toast>{{1, 4, 0}}));
}

TEST_F(SavestateService, ASectionRefusedWhileApplyingIsUndone) {
    demo_machine(3);
    ASSERT_EQ(snapshot_write_file(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, TEST_ENTRY, pst_path(5).c_str()), 1);
    demo_machine(6);
    const MachineImage before = settled_image();
    // RAM, scratchpad, timers and VRAM come before the SPU in the file: they are applied first.
    snapshot_load_refuse_apply(SECTION_SPU);
    ASSERT_EQ(savestate_request_load(5), 1);
    const std::string err = serve(g_cpu.pc);
    EXPECT_NE(err.find("failed to apply"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 5 "), std::string::npos) << err;
    EXPECT_TRUE(canonical_image() == before) << image_difference(before, canonical_image());
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(status(), "\"generation\":1,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":5");
}

TEST_F(SavestateService, ABadQueuedBlobFailsTheLoadAndIsDropped) {
    demo_machine(3);
    std::vector<uint8_t> blob = snapshot_of_machine(true);
    blob.resize(blob.size() / 2);   // cut off in the middle of a section
    std::vector<uint8_t> junk(64, 0xAB);
    // Zero length and a null pointer are turned down at once, while the 64 junk bytes are accepted
    // below: queueing does not judge the content, and a bad blob fails only when served.
    EXPECT_EQ(savestate_load_blob(junk.data(), 0), 0);
    EXPECT_EQ(savestate_load_blob(nullptr, 64), 0);
    ASSERT_EQ(savestate_load_blob(junk.data(), junk.size()), 1);
    ASSERT_EQ(savestate_load_blob(blob.data(), blob.size()), 1) << "replaces the queued one";
    const MachineImage before = settled_image();
    char want[96];
    // The byte count identifies the blob: half the snapshot's size, and not 64, shows that the
    // second one was served.
    std::snprintf(want, sizeof want, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", blob.size(), TEST_ENTRY);
    const std::string err = serve(g_cpu.pc);
    EXPECT_NE(err.find(want), std::string::npos) << err;
    EXPECT_TRUE(canonical_image() == before) << image_difference(before, canonical_image());
    EXPECT_EQ(toasts, (std::vector<Toast>{{1, 0, 0}}));
    EXPECT_FALSE(savestate_request_pending());
    EXPECT_EQ(serve(g_cpu.pc), "") << "nothing is left queued";
}

TEST_F(SavestateService, WithoutTheHleSchedulerLoadsAreRefusedAndSavesAllowed) {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    guest_threads_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_load(1), 0);
    EXPECT_EQ(savestate_load_blob(reinterpret_cast<const uint8_t*>("x"), 1), 0);
    EXPECT_EQ(savestate_request_save(1), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                       "states.\n"),
              std::string::npos);
    EXPECT_NE(err.find("savestate: load_blob requires the HLE scheduler\n"), std::string::npos);
    // Two loads are refused but one notice arrives: the blob refusal goes to stderr alone.
    EXPECT_EQ(notices, std::vector<std::string>{"Cannot load: this run uses the legacy thread scheduler"});
}

TEST_F(SavestateService, ASaveWithNoSafeResumePcWaitsTwoSecondsThenFails) {
    demo_machine(2);
    savestate_service_set_clock([] { return fake_now; });
    CpuContext saved = g_cpu;
    // With hint 0, PC 0 and the return address register on an exception vector, no candidate for a
    // resume PC is left and the save has to wait.
    g_cpu.pc = 0;
    g_cpu.gpr[31] = 0x80000080;   // a vector never qualifies
    ASSERT_EQ(savestate_request_save(6), 1);
    ASSERT_EQ(savestate_request_load(7), 1);   // waits behind the save
    std::string err;
    // The wait starts at the first attempt, at 0 ms, so 1999 still defers; 2000 below already
    // fails.
    for (double t : {0.0, 500.0, 1999.0}) {
        fake_now = t;
        err += serve(0);
    }
    EXPECT_EQ(err.find("savestate: deferring slot 6 \xE2\x80\x94 no safe resume PC (hint=0x00000000 cpu=0x00000000"),
              0u)
        << err;
    // The first "deferring" begins at offset 11, right after "savestate: ", so a search from 20
    // skips it and can find only a second one.
    EXPECT_EQ(err.find("deferring", 20), std::string::npos) << "printed once";
    EXPECT_TRUE(savestate_request_pending());
    EXPECT_TRUE(toasts.empty());
    fake_now = 2000.0;
    err = serve(0);
    EXPECT_EQ(err.find("savestate: SAVE FAILED slot 6 \xE2\x80\x94 no safe resume PC (hint=0x00000000"), 0u) << err;
    // Slot 7 was never written, so its failure line proves that the load got its turn in the same
    // service call as the expired save.
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 7 "), std::string::npos) << "the load then runs";
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_FALSE(fs::exists(pst_path(6)));
    EXPECT_EQ(toasts, (std::vector<Toast>{{0, 6, 0}, {1, 7, 0}}));
    g_cpu = saved;
}

TEST_F(SavestateService, HintZeroWithAValidContextPcSavesWithTheFallbackLine) {
    demo_machine(2);
    ASSERT_EQ(savestate_request_save(0), 1);
    const uint32_t pc = g_cpu.pc;
    const std::string err = serve(0);
    char want[96];
    std::snprintf(want, sizeof want, "savestate: slot 0 resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", pc);
    EXPECT_EQ(err.find(want), 0u) << err;
    EXPECT_NE(err.find("savestate: SAVED slot 0 @ pc="), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(pst_path(0)));
    EXPECT_EQ(savestate_last_saved_pc(), pc);
}

TEST_F(SavestateService, BlockingCancelsAPendingSaveOnce) {
    ASSERT_EQ(savestate_request_save(3), 1);
    // Cancelling counts as a failed save, reported through a flag that clears on reading. The list
    // checked below holds one notice, from the refused request, so the cancellation itself gives
    // none.
    savestate_block(true);
    EXPECT_FALSE(savestate_request_pending());
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: Save states are unavailable in this game mode\n");
    EXPECT_EQ(notices, std::vector<std::string>{"Save states are unavailable in this game mode"});
    savestate_block(false);
    EXPECT_EQ(savestate_request_save(3), 1);
}

TEST_F(SavestateService, SaveAndLoadPendingTogetherRunTheSaveFirst) {
    demo_machine(2);
    // Requested in the reverse of the order expected below. Slot 9 has no file, so the load leaves
    // a failure line whose position can be compared.
    ASSERT_EQ(savestate_request_load(9), 1);
    ASSERT_EQ(savestate_request_save(8), 1);
    const std::string err = serve(g_cpu.pc);
    const size_t saved = err.find("savestate: SAVED slot 8"), failed = err.find("savestate: LOAD FAILED slot 9");
    ASSERT_NE(saved, std::string::npos) << err;
    ASSERT_NE(failed, std::string::npos) << err;
    EXPECT_LT(saved, failed);
    EXPECT_EQ(toasts, (std::vector<Toast>{{0, 8, 1}, {1, 9, 0}}));
}

TEST_F(SavestateService, RequestsOutsideTheSlotsOrBeforeConfigurationAreRefused) {
    // These three are refused without a notice: the list checked below has a single entry, from
    // the unconfigured save.
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_request_load(-1), 0);
    EXPECT_EQ(savestate_load_blob(nullptr, 4), 0);
    savestate_slots_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\n");
    EXPECT_EQ(notices, std::vector<std::string>{"Save states are not available yet"});
    EXPECT_FALSE(savestate_request_pending());
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
    char tiny[1] = {'x'};
    savestate_status_json(tiny, 0);
    EXPECT_EQ(tiny[0], 'x');
}

}  // namespace
