// The stereo pair runner over the render-pass controller. The GL side is a fake (the GL tests
// cover eye capture and publication); the eyes run a small guest routine through the interpreter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "render/passes/render_pass_checkpoint.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_run.h"
#include "render/passes/stereo_diag.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/vblank.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gte/gte_rtps.h"

namespace {

// Drives stereo_pair_run with a fake GL table and a guest routine loaded at this address, then
// reads back the counters and failure records it leaves. A request that passes the argument,
// status and budget checks runs eye_routine for eye 0 and then eye 1, and each eye that gets that
// far reaches the fake's begin and end. The fake keeps no eye image, so pair() yields 0 even when
// both eyes succeed, and the tests tell outcomes apart by reason strings and call counts. The
// fake, the ops table, vblank_cycles and the environment variable outlive a test, so the fixture
// sets them up and puts them back.
constexpr uint32_t BASE = 0x80010000;

// Zeroed in SetUp, so counts start from nothing in each test. The begin count shows how many eyes
// got as far as the GL side, and verify_bumps is a countdown a test loads to say how many verify
// calls should disturb the state.
struct FakeGl {
    int begins, ends, verify_bumps;
    int32_t end_args[8];
} fake;

int32_t fake_unavailable(int32_t) { return 0; }
int32_t fake_begin(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    fake.begins++;
    return 1;
}
int32_t fake_end(int32_t, uint32_t arg, int32_t) {
    // Only the first eight arguments are kept, while ends goes on counting, so a test with many
    // pairs cannot write past the array.
    if (fake.ends < 8) fake.end_args[fake.ends] = int32_t(arg);
    fake.ends++;
    return 1;
}
// Runs after the restore: a store counted there makes the state differ from the pair's start.
int32_t fake_verify_bumping() {
    if (fake.verify_bumps > 0) {
        fake.verify_bumps--;
        guest_store_count++;
    }
    return 1;
}
uint64_t fake_leaks() { return 0; }
void fake_diag(PassGlDiag* out) { *out = PassGlDiag{}; }

// Script and record for one test's eyes: result is what each eye returns, sleep_ms stretches each
// eye in wall-clock time, and calls counts runs per eye. The calls add up over several pairs when
// a test reuses the object.
struct Eyes {
    int32_t result[2];
    int sleep_ms;
    int calls[2];
};

// Each eye shifts the pass translation by its own amount, then runs the store routine.
int32_t eye_routine(CpuContext* cpu, void* data, uint32_t eye) {
    Eyes* e = static_cast<Eyes*>(data);
    e->calls[eye]++;
    // The offset is set before the guest code runs so that the routine executes under this eye's
    // view; the -32 and 32 come back in eye_view of the stats.
    pass_set_view_offset(eye ? 32 : -32, 0, 0);
    bios_dispatch(cpu, BASE, 0);
    if (e->sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(e->sleep_ms));
    return e->result[eye];
}

class StereoPass : public testing::Test {
protected:
    void SetUp() override {
        interp_test_power_on();
        gpu_state_blob_reset();
        render_pass_reset();
        render_pass_checkpoint_reset();
        render_pass_gl_ops = RenderPassGlOps{fake_unavailable, fake_begin, fake_end, fake_verify_bumping, fake_leaks,
                                             fake_diag};
        fake = FakeGl{};
        // Saved because the frame budget is derived from this global, which TearDown must put back
        // for tests outside this fixture.
        saved_vblank = vblank_cycles;
        vblank_cycles = 564480;   // 60 Hz: a one-frame budget of 13.33 ms x 0.8
        load_guest("pass_store.bin", BASE & 0x1FFFFFFF);
        unsetenv("PSX_RENDER_PASS_VERIFY");
    }
    void TearDown() override {
        vblank_cycles = saved_vblank;
        unsetenv("PSX_RENDER_PASS_VERIFY");
        render_pass_checkpoint_reset();
        render_pass_gl_ops_default();
        render_pass_reset();
    }
    StereoStats stats() {
        StereoStats s{};
        stereo_stats_copy(&s);
        return s;
    }
    int32_t pair(Eyes* e, uint32_t frames = 1) {
        // Fields are position, frames, x, y, width and height. Position 16 with a 64 x 32 area at
        // the origin passes the argument checks, so a pair() that fails does so for a later
        // reason.
        RenderPassRequest req{16, frames, 0, 0, 64, 32};
        return stereo_pair_run(&g_cpu, &req, eye_routine, e);
    }
    uint32_t saved_vblank = 0;
};

TEST_F(StereoPass, BothEyesRunFromOneStateAndReachTheGlSideAsEyes) {
    Eyes e{{1, 1}, 0, {0, 0}};
    const uint32_t before = ram_word(0x80030000);
    EXPECT_EQ(pair(&e), 0) << "the fake GL side keeps no eye image";
    const StereoStats s = stats();
    EXPECT_EQ(e.calls[0], 1);
    EXPECT_EQ(e.calls[1], 1);
    EXPECT_EQ(fake.end_args[0], 0);
    EXPECT_EQ(fake.end_args[1], 1);
    EXPECT_EQ(ram_word(0x80030000), before) << "each eye is a full render pass";
    // Both eyes start from the same restored state and run the same routine, so a difference in
    // cycles would mean eye 0 leaked something into eye 1.
    EXPECT_EQ(s.eye_cycles[0], s.eye_cycles[1]);
    EXPECT_EQ(s.eye_view[0][0], -32);
    EXPECT_EQ(s.eye_view[1][0], 32);
    EXPECT_STREQ(s.last_failed_reason, "pair_publish");
    EXPECT_EQ(s.failed, 1u);
    // Both eyes ran, so the missing image only shows at publication, and that failure is booked
    // against eye 1.
    EXPECT_EQ(s.last_failed_eye, 1);
    EXPECT_EQ(stereo_availability(), 0u);
}

TEST_F(StereoPass, ArgumentsAndStatusAreRefusedBeforeAnyEye) {
    // Each row breaks one rule of an otherwise valid request. The area must stay inside the 1024 x
    // 512 VRAM: 1000 + 25 = 1025 is one column too many, and 500 + 13 = 513 is one row too many.
    struct Case {
        RenderPassRequest req;
        const char* reason;
    } cases[] = {
        {{16, 0, 0, 0, 64, 32}, "arguments"},   // frames 0
        {{16, 9, 0, 0, 64, 32}, "arguments"},   // frames 9
        {{15, 1, 0, 0, 64, 32}, "arguments"},
        {{16, 1, 1000, 0, 25, 32}, "arguments"},
        {{16, 1, 0, 500, 64, 13}, "arguments"},
        {{16, 1, 0, 0, 0, 32}, "arguments"},
    };
    Eyes e{{1, 1}, 0, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(stereo_pair_run(&g_cpu, &c.req, eye_routine, &e), 0);
        EXPECT_STREQ(stats().last_failure, c.reason) << c.req.position << " " << c.req.x << " " << c.req.y;
    }
    EXPECT_EQ(stats().refused, 6u);
    EXPECT_EQ(fake.begins, 0);
    render_pass_fast_forward = 1;   // busy
    EXPECT_EQ(pair(&e), 0);
    render_pass_fast_forward = 0;
    EXPECT_STREQ(stats().last_failure, "status");
    EXPECT_EQ(stats().failed, 0u) << "a refusal is not a failed pair";
}

TEST_F(StereoPass, AStateChangeAfterEyeZerosRestoreFailsThePairBeforeEyeOne) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    // The reset comes after setenv, so the checkpoint code starts over with the variable already
    // in place.
    render_pass_checkpoint_reset();
    fake.verify_bumps = 1;
    Eyes e{{1, 1}, 0, {0, 0}};
    EXPECT_EQ(pair(&e), 0);
    const StereoStats s = stats();
    EXPECT_STREQ(s.last_failed_reason, "checkpoint_changed");
    EXPECT_EQ(s.last_failed_eye, 1);
    EXPECT_EQ(e.calls[1], 0) << "eye 1 never runs";
    EXPECT_EQ(fake.begins, 1);
}

TEST_F(StereoPass, AFailedEyeNamesItsReason) {
    Eyes e{{1, 0}, 0, {0, 0}};
    EXPECT_EQ(pair(&e), 0);
    EXPECT_STREQ(stats().last_failed_reason, "eye_refused_or_discarded");
    EXPECT_EQ(stats().last_failed_eye, 1);
    EXPECT_EQ(stats().retained_pair_id, 0u);
}

TEST_F(StereoPass, OverBudgetTwentyNineRequestsAreShedAndTheThirtiethRuns) {
    Eyes e{{1, 1}, 12, {0, 0}};   // two eyes of 12 ms: above the 10.67 ms budget of one frame
    pair(&e);
    // The limit works out as 564480 / 33868.8 = 16.67 ms per frame, times 0.8 = 13.33 ms. Two
    // sleeps of 12 ms make the pair at least 24 ms, and the assertion stops the test here if the
    // average is not over the limit, since the shed counts below depend on it.
    ASSERT_GT(stats().avg_pair_ms, 564480 / 33868.8 * 0.8);
    e.sleep_ms = 0;
    for (int i = 0; i < 29; ++i) pair(&e);
    EXPECT_EQ(stats().shed, 29u);
    EXPECT_EQ(e.calls[0], 1);
    pair(&e);
    EXPECT_EQ(e.calls[0], 2) << "the 30th request in a row runs";
    EXPECT_EQ(stats().shed, 29u);
    // Shed requests count as attempts too: 1 slow pair + 29 shed + 1 that ran = 31.
    EXPECT_EQ(stats().attempts, 31u);
    // Two frames double the budget: the same average no longer sheds.
    pair(&e, 8);
    EXPECT_EQ(e.calls[0], 3);
}

TEST_F(StereoPass, ResetClearsThePairRecords) {
    Eyes e{{1, 1}, 0, {0, 0}};
    pair(&e);
    render_pass_reset();
    const StereoStats s = stats();
    EXPECT_EQ(s.attempts, 0u);
    // Minus one stands for no eye, because 0 is a valid eye index.
    EXPECT_EQ(s.last_eye, -1);
    StereoPublished p{};
    stereo_diag(&p);
    EXPECT_EQ(p.valid, 0u);
    EXPECT_EQ(stereo_set_presentation(2), 0);
    EXPECT_EQ(stereo_set_presentation(1), 1);
    stereo_diag(&p);
    EXPECT_EQ(p.mode, 1u);
    EXPECT_EQ(present_oversize_pair_fresh(1000, 999, 100), 0);
    // The age is the second argument minus the first. An age of 24 x 100 = 2400 still counts as
    // fresh, 2401 does not, and a second argument earlier than the first is refused.
    EXPECT_EQ(present_oversize_pair_fresh(1000, 1000 + 24 * 100, 100), 1);
    EXPECT_EQ(present_oversize_pair_fresh(1000, 1001 + 24 * 100, 100), 0);
}

}  // namespace
