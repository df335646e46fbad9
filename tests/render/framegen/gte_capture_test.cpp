// Captures of the perspective transforms: recording a real frame, pairing with the previous one,
// and replaying inside pass bus mode with the interpolated matrix for exactly one command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render/framegen/gte_capture.h"
#include "render/present/presentation.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/gte/gte.h"

namespace {

// RTPS transforms the single vertex in data registers 0 and 1, RTPT the three vertices in
// registers 0 to 5.
constexpr uint32_t RTPS = 0x00080001, RTPT = 0x00080030;

// Packs the nine matrix elements two to a control register, low half first, with the ninth alone
// and sign-extended in register 4; the translation fills registers 5 to 7.
void load(CpuContext& cpu, const GteMatrix& m) {
    // Going through uint16_t stops a negative low element from spreading its sign into the high
    // one: (-1, 0) packs to 0x0000FFFF.
    const auto pair = [](int16_t lo, int16_t hi) { return uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16; };
    cpu.gte_ctrl[0] = pair(m.m[0], m.m[1]);
    cpu.gte_ctrl[1] = pair(m.m[2], m.m[3]);
    cpu.gte_ctrl[2] = pair(m.m[4], m.m[5]);
    cpu.gte_ctrl[3] = pair(m.m[6], m.m[7]);
    cpu.gte_ctrl[4] = uint32_t(int32_t(m.m[8]));
    for (int i = 0; i < 3; ++i) cpu.gte_ctrl[5 + i] = uint32_t(m.t[i]);
}

// Builds a rotation about Z in fixed point, where 4096 stands for 1.0. For 20 degrees, c is 3849
// and s is 1401.
GteMatrix rot_z(double deg, int32_t tz) {
    const double r = deg * M_PI / 180.0;
    const int16_t c = int16_t(std::lround(std::cos(r) * 4096)), s = int16_t(std::lround(std::sin(r) * 4096));
    return GteMatrix{{c, int16_t(-s), 0, s, c, 0, 0, 0, 4096}, {0, 0, tz}};
}

// The replay hook and the pass window flag are globals shared by all tests, so they are put back
// to a known state both before and after each one.
class GteCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        gte_reset();
        gte_capture_reset();
        render_pass_window_active = false;
        // cpu has no initialiser; zeroing it also fixes the second and third vertices, which RTPT
        // reads.
        std::memset(&cpu, 0, sizeof cpu);
        cpu.gte_data[0] = 0x00100020;   // VXY0
        cpu.gte_data[1] = 0x0040;       // VZ0
        // The screen offsets are 16.16 fixed point, hence the shifts; the projection distance is a
        // plain integer.
        cpu.gte_ctrl[24] = 160 << 16, cpu.gte_ctrl[25] = 120 << 16, cpu.gte_ctrl[26] = 200;
        // Register 31 holds the return address, which serves as the call site when records are
        // matched.
        cpu.gpr[31] = 0x80012340;
        capture = gte_capture_create(16);
        ASSERT_NE(capture, nullptr);
    }
    void TearDown() override {
        render_pass_window_active = false;
        gte_capture_destroy(capture);
        gte_capture_reset();
    }
    // One real frame with one RTPS under matrix m.
    void real_frame(const GteMatrix& m, uint32_t gap = 1, double speed = 1000) {
        // Only commands issued between begin and end are recorded, and end is where the frame is
        // paired with the one before.
        gte_capture_begin(capture);
        load(cpu, m);
        gte_command(&cpu, RTPS, 0);
        gte_capture_end(capture, gap, speed);
    }
    GteCaptureStats stats() {
        GteCaptureStats s{};
        gte_capture_stats(capture, &s);
        return s;
    }
    CpuContext cpu;
    GteCapture* capture = nullptr;
};

TEST_F(GteCaptureTest, CreateChecksTheCapacity) {
    EXPECT_EQ(gte_capture_create(0), nullptr);
    EXPECT_EQ(gte_capture_create(GTE_CAPTURE_MAX + 1), nullptr);
    // Prefilled with ones so that the zero sum below proves a null capture still clears the
    // output.
    GteCaptureStats s{1, 1, 1, 1, 1, 1, 1};
    gte_capture_stats(nullptr, &s);
    EXPECT_EQ(s.records + s.paired + s.overflow, 0u);
}

TEST_F(GteCaptureTest, AReplayedTransformUsesTheInterpolatedMatrixForOneCommand) {
    // A turn of 20 degrees (about 0.35 rad) and a shift of 200 stay within the pairing limits, yet
    // differ enough to count as moved.
    const GteMatrix a = rot_z(0, 1000), b = rot_z(20, 1200);
    real_frame(a);
    real_frame(b);
    EXPECT_EQ(stats().records, 1u);
    EXPECT_EQ(stats().paired, 1u);
    EXPECT_EQ(stats().moved, 1u);

    // What the transform gives with the matrix half way, without any capture.
    GteMatrix half{};
    ASSERT_EQ(gte_matrix_interpolate(a, b, 0.5, 1.2, &half), 1);
    // Copying cpu before loading keeps vertex and projection equal, so the matrix is the only
    // difference between the two results.
    CpuContext plain = cpu;
    load(plain, half);
    gte_command(&plain, RTPS, 0);

    // The flag has to be set first, because replay_begin installs nothing outside pass bus mode.
    render_pass_window_active = true;
    // The position is a 16-bit fraction: 0x8000 / 0x10000 is the 0.5 used for the reference
    // matrix.
    gte_capture_replay_begin(capture, 0x8000);
    // Replay must present the later recorded matrix, b, for its record to match.
    load(cpu, b);
    // Kept to show that the substituted matrix lasts for one command and the caller's registers
    // come back unchanged.
    const uint32_t ctrl_before[8] = {cpu.gte_ctrl[0], cpu.gte_ctrl[1], cpu.gte_ctrl[2], cpu.gte_ctrl[3],
                                     cpu.gte_ctrl[4], cpu.gte_ctrl[5], cpu.gte_ctrl[6], cpu.gte_ctrl[7]};
    gte_command(&cpu, RTPS, 0);
    EXPECT_EQ(stats().substitutions, 1u);
    EXPECT_EQ(cpu.gte_data[14], plain.gte_data[14]);   // SXY2 as under the half-way matrix
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cpu.gte_ctrl[i], ctrl_before[i]) << "control register " << i;
    // The record is used: the same transform again runs as it is.
    gte_command(&cpu, RTPS, 0);
    EXPECT_EQ(stats().substitutions, 1u);
    gte_capture_replay_end(capture);
    EXPECT_EQ(gte_rtp_hook, nullptr);
}

TEST_F(GteCaptureTest, AReplayedTransformWhoseMatrixDiffersIsLeftAlone) {
    real_frame(rot_z(0, 1000));
    real_frame(rot_z(20, 1200));
    render_pass_window_active = true;
    gte_capture_replay_begin(capture, 0x8000);
    // Vertex and call site equal the recorded ones; only the angle, 25 instead of 20 degrees,
    // prevents the match.
    load(cpu, rot_z(25, 1200));
    CpuContext plain = cpu;
    gte_command(&cpu, RTPS, 0);
    EXPECT_EQ(stats().substitutions, 0u);
    // The hook is global and would see the reference command too, so it is removed before that
    // runs.
    gte_rtp_hook = nullptr;
    gte_command(&plain, RTPS, 0);
    EXPECT_EQ(cpu.gte_data[14], plain.gte_data[14]);
}

TEST_F(GteCaptureTest, AnOverflowingRecordingLeavesTheNextFrameUnpaired) {
    GteCapture* small = gte_capture_create(1);
    ASSERT_NE(small, nullptr);
    const auto frame = [&](int transforms) {
        gte_capture_begin(small);
        load(cpu, rot_z(5, 100));
        for (int i = 0; i < transforms; ++i) gte_command(&cpu, RTPS, 0);
        gte_capture_end(small, 1, 1000);
        GteCaptureStats s{};
        gte_capture_stats(small, &s);
        return s;
    };
    EXPECT_EQ(frame(2).overflow, 1u);
    // The transform is identical to the recorded ones, but a frame that overflowed is incomplete
    // and cannot serve as the previous one.
    GteCaptureStats next = frame(1);
    EXPECT_EQ(next.paired, 0u);
    EXPECT_EQ(next.unmatched, 1u);
    // The frame after a clean one pairs again.
    EXPECT_EQ(frame(1).paired, 1u);
    gte_capture_destroy(small);
}

TEST_F(GteCaptureTest, PairingRejectsJumpsAndGaps) {
    // Each row is the second frame after rot_z(0, 1000). With one transform per frame, exactly one
    // of the three counters becomes 1: rejected means a counterpart was found but moved too far,
    // unmatched that there was none. The limit itself is accepted, as the jump of 2000 over two
    // frames shows, while 80 degrees is about 1.40 rad and fails.
    struct Case {
        GteMatrix second;
        uint32_t gap;
        uint32_t paired, rejected, unmatched;
    } cases[] = {
        {rot_z(5, 1100), 1, 1, 0, 0},   // 100 per frame, limit 1000
        {rot_z(5, 3000), 1, 0, 1, 0},   // jump of 2000 above 1000 x 1
        {rot_z(5, 3000), 2, 1, 0, 0},   // two frames allow 2000
        {rot_z(80, 1000), 1, 0, 1, 0},  // 2 x 40 degrees above 1.2 rad
        {rot_z(5, 1000), 9, 0, 0, 1},   // gap outside 1..8
    };
    for (const Case& c : cases) {
        // Without this, the first frame of a row could pair with the last frame of the row before.
        gte_capture_clear(capture);
        real_frame(rot_z(0, 1000));
        real_frame(c.second, c.gap);
        EXPECT_EQ(stats().paired, c.paired) << c.second.t[2] << " gap " << c.gap;
        EXPECT_EQ(stats().rejected, c.rejected) << c.second.t[2] << " gap " << c.gap;
        EXPECT_EQ(stats().unmatched, c.unmatched) << c.second.t[2] << " gap " << c.gap;
    }
}

TEST_F(GteCaptureTest, RtptKeysOnAllThreeVerticesAndTheCallSite) {
    real_frame(rot_z(0, 1000));
    cpu.gpr[31] = 0x80099990;   // another call site: no counterpart
    real_frame(rot_z(3, 1000));
    EXPECT_EQ(stats().unmatched, 1u);
    gte_capture_begin(capture);
    load(cpu, rot_z(0, 1000));
    gte_command(&cpu, RTPT, 0);
    gte_capture_end(capture, 1, 1000);
    // The matrix is still loaded from the previous frame, so the third vertex is the only change
    // and must alone be enough to break the match.
    gte_capture_begin(capture);
    cpu.gte_data[4] = 0x00050005;   // VXY2 changed
    gte_command(&cpu, RTPT, 0);
    gte_capture_end(capture, 1, 1000);
    EXPECT_EQ(stats().unmatched, 1u);
}

TEST_F(GteCaptureTest, LeavingPassModeAndResetUninstallTheHook) {
    real_frame(rot_z(0, 1000));
    real_frame(rot_z(5, 1000));
    render_pass_window_active = true;
    gte_capture_replay_begin(capture, 0x4000);
    EXPECT_NE(gte_rtp_hook, nullptr);
    render_pass_window_active = false;
    // cpu still holds the matrix, vertex and call site of the last recorded frame, so this command
    // would have been substituted had the mode stayed on.
    gte_command(&cpu, RTPS, 0);   // replaying outside pass mode: deactivated, nothing replaced
    EXPECT_EQ(gte_rtp_hook, nullptr);
    EXPECT_EQ(stats().substitutions, 0u);
    // Replay needs pass bus mode; recording refuses it.
    gte_capture_replay_begin(capture, 0x4000);
    EXPECT_EQ(gte_rtp_hook, nullptr);
    render_pass_window_active = true;
    gte_capture_begin(capture);
    EXPECT_EQ(gte_rtp_hook, nullptr);
    render_pass_window_active = false;
    gte_capture_begin(capture);
    EXPECT_NE(gte_rtp_hook, nullptr);
    // Reset comes in the middle of a recording here; the capture stays valid for the stats call
    // and for TearDown to destroy.
    gte_capture_reset();
    EXPECT_EQ(gte_rtp_hook, nullptr);
    EXPECT_EQ(stats().records, 0u);
}

}  // namespace
