// The render-pass controller with its checkpoint, verify, watchdog and guards. The GL side is a
// fake (the GL tests cover the real one); the pass callbacks run small guest routines through the
// interpreter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "render/passes/render_pass_checkpoint.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_run.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/gte/gte_rtps.h"

namespace {

// Where the test programs run. Execution uses this address, while load_guest takes the physical
// one: masking with 0x1FFFFFFF gives 0x00010000.
constexpr uint32_t BASE = 0x80010000;

// Stands in for the GL side in both directions: the controller's calls are counted and their last
// flags kept, while leaks and verify are answers a test sets to provoke a fault.
struct FakeGl {
    int begins, ends, last_ok, last_reuse, last_capture;
    uint64_t leaks;
    int verify;
    int services;   // presents served after a frame pass
} fake;

// Zero for every kind, so the GL side never stands in the way and a refusal seen in a test comes
// from the controller itself.
int32_t fake_unavailable(int32_t) { return 0; }
int32_t fake_begin(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t capture, int32_t, int32_t reuse) {
    fake.begins++;
    fake.last_reuse = reuse;
    fake.last_capture = capture;
    return 1;
}
// The ok flag is how the controller tells the GL side whether the pass's image is to be kept, so
// tests read last_ok to see the verdict that was passed on.
int32_t fake_end(int32_t, uint32_t, int32_t ok) {
    fake.ends++;
    fake.last_ok = ok;
    return 1;
}
int32_t fake_verify() { return fake.verify; }
// A running total that is not cleared between passes; a pass counts as leaking when it rises while
// that pass runs.
uint64_t fake_leaks() { return fake.leaks; }
void fake_diag(PassGlDiag* out) { *out = PassGlDiag{}; }
void fake_service() { fake.services++; }

// What run_routine needs, handed through the callback's untyped data pointer. The result is what
// the callback answers: 1 to keep the pass, 0 to discard it.
struct Routine {
    uint32_t pc;
    int32_t result;
    int nest;   // enter a call unit and a deferral level first
};

// Runs the guest code at r->pc through the interpreter and answers r->result whatever the guest
// did, so a pass that fails despite a result of 1 was failed by the controller.
int32_t run_routine(CpuContext* cpu, void* data, uint32_t) {
    Routine* r = static_cast<Routine*>(data);
    if (r->nest) {
        // Neither level is left again here, on purpose: the controller has to notice both and put
        // them back.
        overlay_call_unit_enter();
        deferral_depth += 1;
    }
    bios_dispatch(cpu, r->pc, 0);
    return r->result;
}

// Runs no guest code. It raises the leak count and still answers 1, so the pass can fail only
// through the controller's own leak check.
int32_t leak_one(CpuContext*, void*, uint32_t) {
    fake.leaks++;
    return 1;
}

// Every test starts from a freshly powered core, cleared controller statistics and the fake GL
// side. The statistics then add up over the passes of one test, which is why counts are compared
// exactly.
class RenderPassRun : public testing::Test {
protected:
    void SetUp() override {
        interp_test_power_on();
        gpu_state_blob_reset();
        render_pass_reset();
        render_pass_checkpoint_reset();
        render_pass_gl_ops = RenderPassGlOps{fake_unavailable, fake_begin, fake_end,    fake_verify,
                                             fake_leaks,       fake_diag,  fake_service};
        // The single 1 is verify, so the GL side's VRAM check succeeds unless a test changes it.
        fake = FakeGl{0, 0, 0, 0, 0, 0, 1, 0};
        // Settings in the developer's own environment must not reach the tests. A test that wants
        // one sets it and then calls render_pass_checkpoint_reset, so that the new value is taken
        // up.
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_RENDER_PASS_WATCHDOG");
    }
    void TearDown() override {
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_RENDER_PASS_WATCHDOG");
        // The variables are removed before this reset, so the settings of one test are not picked
        // up by the next. The real GL operations are put back after it.
        render_pass_checkpoint_reset();
        render_pass_gl_ops_default();
        render_pass_reset();
    }
    RenderPassStats stats() {
        RenderPassStats s{};
        render_pass_stats_copy(&s);
        return s;
    }
    // Loads the program afresh, points the routine at it and runs one 320 x 240 frame pass. The
    // answer is 1 when the pass was kept and 0 when it was refused, discarded or aborted.
    int32_t frame(const char* program, Routine* r, uint32_t position = 0x8000) {
        load_guest(program, BASE & 0x1FFFFFFF);
        r->pc = BASE;
        RenderPassRequest req{16, position, 0, 0, 320, 240};
        return frame_pass_run(&g_cpu, &req, run_routine, r);
    }
};

TEST_F(RenderPassRun, ArgumentsAreCheckedBeforeAnythingRuns) {
    Routine r{BASE, 1, 0};
    // A frame pass needs a position from 1 to 65535, so 0 and 65536 are refused just outside the
    // range while both ends are accepted. A size of 15 instead of 16, or a width of 0, is refused
    // too.
    struct Case {
        uint32_t size, position;
        uint16_t w;
        bool refused;
    } cases[] = {{16, 0, 320, true}, {16, 65536, 320, true}, {15, 100, 320, true}, {16, 100, 0, true},
                 {16, 1, 320, false}, {16, 65535, 320, false}};
    for (const Case& c : cases) {
        // Clears the counts, so each case can expect exactly 0 or 1 refusals.
        render_pass_reset();
        load_guest("pass_store.bin", BASE & 0x1FFFFFFF);
        RenderPassRequest req{c.size, c.position, 0, 0, c.w, 240};
        const int32_t ok = frame_pass_run(&g_cpu, &req, run_routine, &r);
        const RenderPassStats s = stats();
        EXPECT_EQ(ok, c.refused ? 0 : 1) << c.position;
        EXPECT_EQ(s.argument_refused, c.refused ? 1u : 0u) << c.position;
        if (c.refused) {
            EXPECT_STREQ(s.last_failure.reason, "arguments");
        }
    }
    EXPECT_EQ(frame_pass_run(&g_cpu, nullptr, run_routine, &r), 0);

    // Local views: the rectangle must fit in VRAM; without a netplay session the run mode then
    // refuses them (status 4).
    RenderPassRequest fits{16, 0, 1000, 0, 24, 16}, over{16, 0, 1000, 0, 25, 16};
    // 1000 + 24 ends exactly at column 1024, so the first view passes the argument check and only
    // then meets the status check. 1000 + 25 ends at 1025 and is stopped earlier. Position 0,
    // refused for a frame pass, is accepted here.
    render_pass_reset();
    EXPECT_EQ(local_view_run(&g_cpu, &fits, run_routine, &r), 0);
    EXPECT_STREQ(stats().last_failure.reason, "status");
    EXPECT_EQ(stats().last_failure.status, 4u);
    EXPECT_EQ(local_view_run(&g_cpu, &over, run_routine, &r), 0);
    EXPECT_STREQ(stats().last_failure.reason, "arguments");
    // Both calls count as attempts, but only the view that did not fit counts as an argument
    // refusal.
    EXPECT_EQ(stats().local_attempts, 2u);
    EXPECT_EQ(stats().argument_refused, 1u);
}

TEST_F(RenderPassRun, AGuestRoutineLeavesNoTraceAndVerifyProvesIt) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_checkpoint_reset();
    // Known values that differ from what the routine writes (0x77 here, 0x0005 in the mask), so a
    // missing undo cannot go unnoticed.
    guest_ram[0x10] = 0x11;
    i_mask = 0x0001;
    const uint32_t before = ram_word(0x80030000);
    const uint64_t cycle = scheduler_now();
    Routine r{BASE, 1, 0};
    load_guest("pass_store.bin", BASE & 0x1FFFFFFF);
    // The digest covers the DMA blob once the checkpoint's DMA buffer exists: a first pass makes it.
    RenderPassRequest warm{16, 0x4000, 0, 0, 320, 240};
    ASSERT_EQ(frame_pass_run(&g_cpu, &warm, [](CpuContext*, void*, uint32_t) -> int32_t { return 1; }, nullptr), 1);
    const uint64_t digest = render_pass_state_digest(&g_cpu);
    uint8_t seen_mirror = 0;
    // The callback is a plain function pointer and its lambda can capture nothing, so everything
    // it needs travels through this struct.
    struct Probe {
        Routine* r;
        uint8_t* seen;
    } probe{&r, &seen_mirror};
    RenderPassRequest req{16, 0x4000, 0, 0, 320, 240};
    const int32_t ok = frame_pass_run(
        &g_cpu, &req,
        [](CpuContext* cpu, void* data, uint32_t arg) -> int32_t {
            Probe* p = static_cast<Probe*>(data);
            // The request's position arrives as the callback's last argument.
            EXPECT_EQ(arg, 0x4000u);
            const int32_t result = run_routine(cpu, p->r, arg);
            *p->seen = guest_ram[0x10];
            // The routine's stores can be seen only in here; by the time frame_pass_run returns
            // they have been rolled back.
            EXPECT_EQ(ram_word(0x80030000), 0x5A5A1234u);
            EXPECT_EQ(i_mask, 0x0005u);
            return result;
        },
        &probe);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(seen_mirror, 0x77) << "the mirror write landed in RAM";
    EXPECT_EQ(guest_ram[0x10], 0x11) << "and was undone";
    EXPECT_EQ(ram_word(0x80030000), before);
    EXPECT_EQ(i_mask, 0x0001u);
    EXPECT_EQ(scheduler_now(), cycle);
    // The digest also covers state that is not compared one by one above.
    EXPECT_EQ(render_pass_state_digest(&g_cpu), digest);
    const RenderPassStats s = stats();
    // The warming pass counts as well, so there are two passes and two checks.
    EXPECT_EQ(s.passes, 2u);
    EXPECT_EQ(s.verify_checks, 2u);
    EXPECT_EQ(s.verify_mismatch, 0u);
    EXPECT_EQ(s.device_reads, 0u) << "a timer read is allowed";
    // The scheduler's clock was turned back, yet the cycles the routine used are still recorded.
    EXPECT_GT(s.guest_cycles_last, 0u);
    for (uint64_t d : s.dropped) EXPECT_EQ(d, 0u);
    EXPECT_EQ(fake.last_ok, 1);
}

// Dropped writes are counted by kind, with index 4 for the GPU. Dropping one does not abort the
// pass: it is still kept, unlike after a device read.
TEST_F(RenderPassRun, GpuPortWritesOfTheWrongFormAreDroppedAsGpu) {
    Routine r{BASE, 1, 0};
    EXPECT_EQ(frame("pass_gpu_ports.bin", &r), 1);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.dropped[4], 2u) << "GP1 0x08 and a 16-bit GP0 write";
    for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(s.dropped[i], 0u) << i;
}

TEST_F(RenderPassRun, ADeviceReadAbortsThePassAndTheNestingReportNamesWhatWasLeftOpen) {
    // Taken before the pass, since the controller has to return to these values and not simply to
    // zero.
    const int32_t unit = overlay_irq_mode_get();
    const int32_t depth = deferral_depth;
    Routine r{BASE, 1, 1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame("pass_cdread.bin", &r), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ram_word(0x80030004), 0u) << "the routine stopped at the read";
    EXPECT_EQ(overlay_irq_mode_get(), unit);
    EXPECT_EQ(deferral_depth, depth);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    // The first CD-ROM controller register, reported by its physical address and read one byte
    // wide.
    EXPECT_EQ(s.last_device_read, 0x1F801800u);
    EXPECT_EQ(s.last_device_read_width, 1u);
    EXPECT_EQ(s.aborted, 1u);
    // Two levels were left open, but they make one repair for the pass.
    EXPECT_EQ(s.nesting_repairs, 1u);
    EXPECT_STREQ(s.last_failure.reason, "device_read");
    // The +1 is the difference from the level at the start of the pass, given for each kind of
    // nesting that was left open.
    EXPECT_NE(std::string(s.abort_detail).find("cycle deferral +1"), std::string::npos) << s.abort_detail;
    EXPECT_NE(std::string(s.abort_detail).find("call unit +1"), std::string::npos) << s.abort_detail;
    EXPECT_NE(err.find("render pass device read=0x1F801800"), std::string::npos) << err;
    EXPECT_NE(err.find("render pass rolled back (read from an uncheckpointed device; restored skipped exits: "),
              std::string::npos)
        << err;
    EXPECT_EQ(fake.last_ok, 0);
}

TEST_F(RenderPassRun, WatchdogBudgetComesFromTheEnvironmentOnlyToLowerIt) {
    // Values from 1000 to 7999999 are taken. 999 is too small, 8000000 would lower nothing and abc
    // is no number; those three leave the budget at 8000000 without a message.
    struct Case {
        const char* value;
        uint64_t budget;
        bool message;
    } cases[] = {{"999", 8000000, false}, {"8000000", 8000000, false}, {"abc", 8000000, false},
                 {"1000", 1000, true}, {"7999999", 7999999, true}};
    for (const Case& c : cases) {
        setenv("PSX_RENDER_PASS_WATCHDOG", c.value, 1);
        render_pass_checkpoint_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(render_pass_watchdog_cycles(), c.budget) << c.value;
        // The second call must give the same budget and must not print the message again.
        EXPECT_EQ(render_pass_watchdog_cycles(), c.budget) << c.value;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("render pass watchdog lowered to") != std::string::npos, c.message) << c.value;
        // The first and last match are equal when the word occurs once and also when it does not
        // occur, so this holds for the silent cases too.
        EXPECT_EQ(err.find("lowered") == err.rfind("lowered"), true) << "printed once";
    }
}

TEST_F(RenderPassRun, TheWatchdogStopsAnEndlessRoutine) {
    // With a budget of 1000 guest cycles the endless loop ends almost at once instead of after the
    // usual 8000000.
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    render_pass_checkpoint_reset();
    const uint64_t cycle = scheduler_now();
    Routine r{BASE, 1, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame("pass_loop.bin", &r), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const RenderPassStats s = stats();
    EXPECT_EQ(s.watchdog, 1u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(scheduler_now(), cycle);
    EXPECT_NE(err.find("tanvelisk: render pass watchdog pc=0x"), std::string::npos) << err;
    EXPECT_NE(err.find("render pass rolled back (guest-cycle watchdog"), std::string::npos) << err;
    // The stop cuts the run short from inside, so both flags must still be cleared on the way out,
    // or later code would believe that a run or a pass is in progress.
    EXPECT_FALSE(run_until_active);
    EXPECT_FALSE(render_pass_window_active);
}

TEST_F(RenderPassRun, EightFaultsOfAnyMixDisablePassesOnce) {
    setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1);
    render_pass_checkpoint_reset();
    Routine r{BASE, 1, 0};
    testing::internal::CaptureStderr();
    // Three device reads, three watchdog stops and one leak make seven faults, and passes are
    // still enabled. The second leak is the eighth and disables them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame("pass_cdread.bin", &r), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame("pass_loop.bin", &r), 0);
    RenderPassRequest req{16, 0x8000, 0, 0, 320, 240};
    EXPECT_EQ(frame_pass_run(&g_cpu, &req, leak_one, nullptr), 0);
    EXPECT_EQ(stats().disabled, 0);
    EXPECT_EQ(frame_pass_run(&g_cpu, &req, leak_one, nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const RenderPassStats s = stats();
    EXPECT_EQ(s.disabled, 1);
    EXPECT_EQ(s.vram_leaks, 2u);
    EXPECT_EQ(s.aborted, 8u);
    const std::string msg = "render passes disabled for this session after 8 faults";
    EXPECT_NE(err.find(msg), std::string::npos) << err;
    // Equal first and last positions mean the message was printed exactly once.
    EXPECT_EQ(err.find(msg), err.rfind(msg));
    // From now on every kind answers 3, before any other test (a pass window open would be 6).
    render_pass_window_active = true;
    for (int kind : {0, 1, 2}) EXPECT_EQ(render_pass_availability(kind), 3) << kind;
    // Set by hand above, so it has to be cleared by hand before anything else runs.
    render_pass_window_active = false;
    EXPECT_EQ(frame("pass_store.bin", &r), 0);
    EXPECT_STREQ(stats().last_failure.reason, "status");
    EXPECT_EQ(stats().last_failure.status, 3u);
}

// A callback that answers 0 is an ordinary outcome, not a fault: it counts as discarded, neither
// as aborted nor as a pass, and prints nothing.
TEST_F(RenderPassRun, ADiscardedPassMakesNoRollbackReportAndStillNotesItsCost) {
    Routine r{BASE, 0, 0};
    // The later check is relative to this reading, so notes made before this test do not matter.
    const uint64_t notes = pass_cost_notes();
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame("pass_store.bin", &r), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const RenderPassStats s = stats();
    EXPECT_EQ(s.discarded, 1u);
    EXPECT_EQ(s.aborted, 0u);
    EXPECT_EQ(s.passes, 0u);
    EXPECT_EQ(pass_cost_notes(), notes + 1);
    EXPECT_EQ(fake.last_ok, 0) << "the GL side throws the image away";
    EXPECT_EQ(fake.services, 1) << "a frame pass, kept or not, serves the presents that fell due";
    EXPECT_EQ(frame_pass_run(&g_cpu, nullptr, run_routine, &r), 0);
    EXPECT_EQ(fake.services, 1) << "a refused pass ran nothing";
}

TEST_F(RenderPassRun, ARestoreThatMissesADeviceFailsVerifyAndThePass) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    render_pass_checkpoint_reset();
    render_pass_restore_skip = 1;   // I_MASK is left as the routine wrote it
    Routine r{BASE, 1, 0};
    testing::internal::CaptureStderr();
    // The routine answered 1, so it is the failed check alone that turns the result into 0.
    EXPECT_EQ(frame("pass_store.bin", &r), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const RenderPassStats s = stats();
    EXPECT_EQ(s.verify_mismatch, 1u);
    EXPECT_EQ(s.passes, 0u);
    EXPECT_NE(err.find("tanvelisk: RENDER PASS VERIFY mismatch (state "), std::string::npos) << err;

    // A VRAM check that fails on the GL side counts the same way.
    render_pass_restore_skip = 0;
    // The restore is complete again, so the only mismatch left is the one the GL side reports, and
    // the count goes from 1 to 2.
    fake.verify = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(frame("pass_store.bin", &r), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stats().verify_mismatch, 2u);
}

// Each call to frame loads the program again, and reuse still comes out as 1, so that load does
// not count as a change. A store over the bus does, and so does a new plan.
TEST_F(RenderPassRun, APassReusesTheBackupOnlyAtTheSameGuestState) {
    Routine r{BASE, 1, 0};
    render_pass_plan_opened(2);
    EXPECT_EQ(frame("pass_store.bin", &r), 1);
    EXPECT_EQ(fake.last_capture, 1) << "the first pass after a plan captures the generation";
    EXPECT_EQ(fake.last_reuse, 0);
    EXPECT_EQ(frame("pass_store.bin", &r), 1);
    EXPECT_EQ(fake.last_capture, 0);
    EXPECT_EQ(fake.last_reuse, 1) << "nothing ran between the passes";
    bus_write32(0x80040000, 1);   // a guest store
    EXPECT_EQ(frame("pass_store.bin", &r), 1);
    EXPECT_EQ(fake.last_reuse, 0);
    // The pass after the store took a new backup, so with nothing changed since then this one can
    // reuse it.
    EXPECT_EQ(frame("pass_store.bin", &r), 1);
    EXPECT_EQ(fake.last_reuse, 1);
    render_pass_plan_opened(2);
    EXPECT_EQ(frame("pass_store.bin", &r), 1);
    EXPECT_EQ(fake.last_reuse, 0) << "a new plan";
}

TEST_F(RenderPassRun, ToolsWorkOnlyInsideAPassAndSpansCount) {
    // With no pass open all three tools answer 0.
    EXPECT_EQ(pass_set_view_offset(1, 2, 3), 0);
    PassViewRecord v{};
    v.size = 76;
    EXPECT_EQ(pass_set_view(&v), 0);
    EXPECT_EQ(pass_run_guest_range(&g_cpu, BASE, BASE + 8), 0);
    load_guest("pass_store.bin", BASE & 0x1FFFFFFF);
    // The routine's closing "jr $zero" is where the span stops.
    uint32_t exit_at = 0;
    while (ram_word(BASE + exit_at) != 0x00000008u) exit_at += 4;
    // Carries the stop address into the callback, which cannot capture it.
    struct Span {
        uint32_t stop;
    } span{BASE + exit_at};
    RenderPassRequest req{16, 0x8000, 0, 0, 320, 240};
    EXPECT_EQ(frame_pass_run(
                  &g_cpu, &req,
                  [](CpuContext* cpu, void* data, uint32_t) -> int32_t {
                      PassViewRecord rec{};
                      rec.size = 76;
                      // 4096 is 1.0 in the GTE's fixed-point format, so this diagonal is the
                      // identity rotation.
                      rec.rotation[0] = rec.rotation[4] = rec.rotation[8] = 4096;
                      EXPECT_EQ(pass_set_view(&rec), 1);
                      // One step above 1.0 is already out of range for a rotation element.
                      rec.rotation[1] = 4097;
                      EXPECT_EQ(pass_set_view(&rec), 0);
                      // Made valid again, so that the next refusal can come only from enabling the
                      // view.
                      rec.rotation[1] = 0;
                      rec.enable = 1;
                      EXPECT_EQ(pass_set_view(&rec), 0) << "enabled without projection scales";
                      EXPECT_EQ(pass_set_view_offset(1, 2, 3), 1);
                      const uint32_t stop = static_cast<Span*>(data)->stop;
                      EXPECT_EQ(pass_run_guest_range(cpu, BASE, stop), 1);
                      // An empty range, with start equal to stop, is a failure. It does not fail
                      // the pass, because the callback still answers 1.
                      EXPECT_EQ(pass_run_guest_range(cpu, BASE, BASE), 0);
                      return 1;
                  },
                  &span),
              1);
    EXPECT_EQ(stats().spans, 1u);
    // Only the empty range is counted; the call made before any pass was open is not among the
    // failures.
    EXPECT_EQ(stats().span_failures, 1u);
    // Started at -1 so that the call has to write them. The offset 1, 2, 3 was set inside the pass
    // and must not outlive it.
    int32_t x = -1, y = -1, z = -1;
    gte_pass_offset_get(&x, &y, &z);
    EXPECT_EQ(x, 0) << "the pass view is put back";
}

}  // namespace
