// Perspective transform additions: field of view, widescreen squash and dome, far statistics,
// dome probe, render-pass view and pass projection.
#include "runtime/gte/gte_rtps.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gte_model.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_cull.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

// sf (bit 19) is set, so matrix products are shifted down by 12 and 0x1000 acts as 1.0. lm (bit
// 10) is clear, so IR1 to IR3 can stay negative.
constexpr uint32_t kRTPS = 0x0180001;

// Both halves pass through uint16_t so that a negative low half cannot sign-extend into the high
// one: pair(300, -200) is 0xFF38012C.
uint32_t pair(int32_t lo, int32_t hi) { return (uint32_t(uint16_t(hi)) << 16) | uint16_t(lo); }

class GteRtps : public ::testing::Test {
protected:
    // Loads an identity rotation, so a vertex reaches camera space unchanged except for TRX, TRY
    // and TRZ. Each 0x1000 lands in the low half of its register and leaves the packed neighbour
    // zero.
    void SetUp() override {
        cpu_context_init(&cpu);
        gte_reset();
        c(GTE_RT11RT12, 0x1000);
        c(GTE_RT22RT23, 0x1000);
        c(GTE_RT33, 0x1000);
    }
    // g_gte_perspective is global and lives outside cpu, and several tests leave it changed, so
    // the reset also runs after each test.
    void TearDown() override { gte_reset(); }
    void d(uint8_t n, uint32_t v) { gte_write_data(&cpu, n, v); }
    void c(uint8_t n, uint32_t v) { gte_write_control(&cpu, n, v); }
    uint32_t rd(uint8_t n) { return gte_read_data(&cpu, n); }
    void vertex(int32_t x, int32_t y, int32_t z) {
        d(GTE_VXY0, pair(x, y));
        d(GTE_VZ0, uint32_t(z));
    }
    uint32_t rtps() { return uint32_t(gte_command(&cpu, kRTPS, 0)); }
    static int32_t sx(uint32_t sxy) { return int16_t(sxy & 0xFFFF); }
    // Takes the 16.16 quotient H / SZ3 from the independent model, so expected pixels don't depend
    // on the division under test. The overflow flag is dropped, and an overflowing division yields
    // 0x1FFFF.
    static uint32_t q_of(uint32_t h, uint32_t sz3) {
        bool ovf;
        return gte_model_divide(h, sz3, &ovf);
    }
    CpuContext cpu;
};

TEST_F(GteRtps, FieldOfViewRatioScalesH) {
    struct Case { int32_t num, den; uint32_t h, expect; };
    static const Case cases[] = {
        {1000, 1250, 1000, 800},
        {1000, 1250, 0, 0},          // H = 0: the ratio is not applied
        {1, 2, 1, 1},                // never rounds down to 0
        {1, 3, 2, 1},
        {100, 1, 1000, 0xFFFF},      // clamped to 16 bits
        {1, 1, 1234, 1234},
        {0, 5, 1000, 1000},          // non-positive terms store 1:1
        {5, -1, 1000, 1000},
    };
    for (const Case& k : cases) {
        // The setter returns 1 even for terms it replaces, such as 0:5, so only the resulting
        // distance shows the fallback to 1:1.
        EXPECT_EQ(gte_set_fov_ratio(k.num, k.den), 1);
        EXPECT_EQ(gte_fov_distance(k.h), k.expect) << k.num << ":" << k.den << " H " << k.h;
    }
}

TEST_F(GteRtps, FieldOfViewProjectsLikeTheConsoleWithTheScaledH) {
    vertex(300, -200, 1000);
    c(GTE_H, 1000);
    c(GTE_OFX, 160 << 16);
    c(GTE_OFY, 120 << 16);
    c(GTE_DQA, uint32_t(-0x100));
    c(GTE_DQB, 0x1000000);
    uint32_t dat[32], ctl[32];
    // The snapshot must be taken before the command runs, because RTPS shifts the FIFOs and
    // overwrites MAC and IR.
    for (uint8_t n = 0; n < 32; n++) {
        dat[n] = gte_read_data(&cpu, n);
        ctl[n] = gte_read_control(&cpu, n);
    }
    // 1000 * 1000 / 1250 = 800. The model has no ratio of its own, so it gets the scaled distance
    // as its plain H.
    ctl[GTE_H] = 800;
    GteModel m;
    gte_model_load(m, dat, ctl);
    gte_model_run(m, kRTPS);
    uint32_t want_d[32], want_c[32];
    gte_model_store(m, want_d, want_c);

    gte_set_fov_ratio(1000, 1250);
    EXPECT_EQ(rtps(), want_c[GTE_FLAG]);
    // Comparing MAC0 and IR0 too proves that the depth cue uses the scaled quotient. With H at
    // 1000 the quotient would be about 1.0 and -0x100 * q + 0x1000000 would come out near 0.
    for (uint8_t n = 0; n < 32; n++) EXPECT_EQ(rd(n), want_d[n]) << "data register " << int(n);
    EXPECT_EQ(gte_read_control(&cpu, GTE_H), 1000u);   // the register itself is untouched
}

TEST_F(GteRtps, SquashTruncatesTowardZero) {
    // IR1 = -1001 and q = 1 (H = 1, SZ3 = 0xFFFF): P = -1001 * 3 / 4 = -750 (not -751). OFX puts
    // -750 exactly on a pixel boundary, so truncation and flooring land on different pixels.
    vertex(-1001, 0, 32767);
    // VZ0 is a signed 16-bit value, so the translation supplies the rest of the depth: 32767 +
    // 32768 = 0xFFFF.
    c(GTE_TRZ, 32768);
    c(GTE_H, 1);
    c(GTE_OFX, 750 + 65536 * 10);
    g_gte_perspective.squash_num = 3;
    g_gte_perspective.squash_den = 4;
    rtps();
    EXPECT_EQ(rd(GTE_SZ3), 0xFFFFu);
    EXPECT_EQ(sx(rd(GTE_SXY2)), 10);

    // Without the squash the product stays -1001, and -1001 + 750 falls just below the boundary at
    // 10 << 16, so the pixel becomes 9.
    g_gte_perspective.squash_num = g_gte_perspective.squash_den = 1;
    rtps();
    EXPECT_EQ(sx(rd(GTE_SXY2)), 9);
}

TEST_F(GteRtps, SixteenByNineProjectionSquashesThroughTheEngine) {
    // The display policy's 16:9 in projection mode: the engine's squash 3:4 reaches the
    // transform, and an X product of -1001 becomes -750. A frame at native 4:3 is not squashed.
    ws_reset();
    gpu_analysis_reset();   // no game-world evidence of the GPU left by earlier tests
    ws_set_full_2d(true);
    // The squash is the ratio of the two aspects: (4/3) / (16/9) = 3/4.
    ws_set_display_aspect(16, 9, 0, 0, 1);
    ASSERT_EQ(ws_set_aspect(16, 9), 4);
    vertex(-1001, 0, 32767);
    c(GTE_TRZ, 32768);
    c(GTE_H, 1);
    c(GTE_OFX, 750 + 65536 * 10);
    rtps();
    EXPECT_EQ(sx(rd(GTE_SXY2)), 10);
    ws_set_full_2d(false);   // no game-world evidence: native 4:3
    ASSERT_TRUE(ws_present_native_43());
    rtps();
    EXPECT_EQ(sx(rd(GTE_SXY2)), 9);
    // TearDown resets only the GTE, so the widescreen policy has to be cleared here.
    ws_reset();
}

TEST_F(GteRtps, DomeScalesFarGeometryOnly) {
    c(GTE_H, 1000);
    g_gte_perspective.dome_on = true;
    g_gte_perspective.dome_num = 4;
    g_gte_perspective.dome_den = 3;
    struct Case { int32_t z; bool scaled; };
    // With H at 1000 the far range starts at SZ3 900 inclusive. There X is 300 * 1000 / 900 = 333,
    // which the dome widens to 444; at 899 it stays 333.
    static const Case cases[] = {{900, true}, {899, false}, {5000, true}};
    for (const Case& k : cases) {
        vertex(300, 0, k.z);
        rtps();
        const int64_t p = int64_t(300) * q_of(1000, uint32_t(k.z));
        const int64_t want = k.scaled ? p * 4 / 3 : p;
        EXPECT_EQ(sx(rd(GTE_SXY2)), int32_t(want >> 16)) << "SZ3 " << k.z;
    }
    // Near vertices count in sz_n and in the minimum and maximum, but only 900 and 5000 count as
    // far.
    EXPECT_EQ(g_gte_perspective.sz_n, 3u);
    EXPECT_EQ(g_gte_perspective.sz_far, 2u);
    EXPECT_EQ(g_gte_perspective.sz_min, 899);
    EXPECT_EQ(g_gte_perspective.sz_max, 5000);
}

TEST_F(GteRtps, FarGateSquashesNearGeometryAndLeavesFarToTheDome) {
    c(GTE_H, 1000);
    GtePerspective& p = g_gte_perspective;
    p.squash_num = 3;
    p.squash_den = 4;
    p.far_gate = true;
    vertex(600, 0, 800);   // near: squashed
    rtps();
    EXPECT_EQ(sx(rd(GTE_SXY2)), int32_t(int64_t(600) * q_of(1000, 800) * 3 / 4 >> 16));
    vertex(600, 0, 2000);  // far, dome off: unscaled
    rtps();
    // 600 * 1000 / 2000 = 300. Had the squash still applied to far geometry, the pixel would be
    // 225.
    EXPECT_EQ(sx(rd(GTE_SXY2)), int32_t(int64_t(600) * q_of(1000, 2000) >> 16));
    EXPECT_EQ(p.sz_n, 2u);
    EXPECT_EQ(p.sz_far, 1u);

    // Suspended enhancements keep the picture but stop the statistics.
    gte_enhancements_suspend();
    // Repeats the far vertex, so active statistics would have moved to 3 and 2.
    rtps();
    EXPECT_EQ(p.sz_n, 2u);
    EXPECT_EQ(p.sz_far, 1u);
    gte_enhancements_resume();
}

TEST_F(GteRtps, DomeCallSitesSkipTheSquash) {
    c(GTE_H, 1000);
    GtePerspective& p = g_gte_perspective;
    p.squash_num = 3;
    p.squash_den = 4;
    // A MIPS call returns past its delay slot, so 0x80012348 - 8 with the segment bits removed
    // matches this entry. The second caller gives 0x00012348, which is not listed, and its X drops
    // from 750 to 562.
    p.dome_sites[0] = 0x00012340;   // the call instruction: return address - 8
    p.dome_site_count = 1;
    vertex(600, 0, 800);
    cpu.gpr[31] = 0x80012348;       // any segment form
    rtps();
    EXPECT_EQ(sx(rd(GTE_SXY2)), int32_t(int64_t(600) * q_of(1000, 800) >> 16));
    cpu.gpr[31] = 0x80012350;       // another caller: squashed
    rtps();
    EXPECT_EQ(sx(rd(GTE_SXY2)), int32_t(int64_t(600) * q_of(1000, 800) * 3 / 4 >> 16));
}

TEST_F(GteRtps, DomeProbeRecordsFarCallSites) {
    GtePerspective& p = g_gte_perspective;
    p.probe_on = true;
    c(GTE_H, 1000);
    cpu.gpr[31] = 0x80012348;
    vertex(0, 0, 5000);
    rtps();
    vertex(0, 0, 6000);
    rtps();
    vertex(0, 0, 3999);   // below the probe minimum
    rtps();
    // The probe keeps the return address itself, without the 8 subtracted for dome_sites, but also
    // strips the segment bits. Calls from one address share an entry, which keeps the largest
    // depth.
    EXPECT_EQ(p.probe[0].ra, 0x00012348u);
    EXPECT_EQ(p.probe[0].n, 2u);
    EXPECT_EQ(p.probe[0].max_sz, 6000);
    EXPECT_EQ(p.probe[1].n, 0u);

    vertex(0, 0, 4000);
    // Depth 4000 is just far enough to be recorded. Entry 0 is already taken, so sites 1 to 47
    // fill entries 1 to 47, and site 48 must neither be added nor displace an earlier one.
    for (uint32_t i = 1; i < 60; i++) {
        cpu.gpr[31] = 0x1000 + 4 * i;
        rtps();
    }
    EXPECT_EQ(p.probe[47].ra, 0x1000u + 4 * 47);
    EXPECT_EQ(p.probe[47].n, 1u);
    for (const GteDomeProbeEntry& e : p.probe) EXPECT_NE(e.ra, 0x1000u + 4 * 48);
}

TEST_F(GteRtps, IdentityPassViewAddsItsOffsetsToTheTranslation) {
    vertex(100, 50, 700);
    c(GTE_TRX, 10);
    c(GTE_H, 300);
    GtePassView v{};
    v.enable = 1;
    v.m11 = v.m22 = v.m33 = 4096;
    v.off_x = 5;
    v.off_y = -7;
    v.off_z = 300;
    gte_pass_view_load(&v);
    rtps();
    // The offsets add to the GTE's own translation: X is 100 + 10 + 5 = 115, Y is 50 - 7 = 43 and
    // Z is 700 + 300 = 1000.
    EXPECT_EQ(rd(GTE_MAC1), 115u);
    EXPECT_EQ(rd(GTE_MAC2), 43u);
    EXPECT_EQ(rd(GTE_SZ3), 1000u);

    int32_t x, y, z;
    gte_pass_offset_get(&x, &y, &z);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(z, 300);
    // Replaces only the offsets. The rotation terms survive, as m11 shows below, and the depth
    // returns to 700.
    gte_pass_offset_set(0, 0, 0);
    GtePassView saved;
    gte_pass_view_save(&saved);
    EXPECT_EQ(saved.off_z, 0);
    EXPECT_EQ(saved.m11, 4096);
    rtps();
    EXPECT_EQ(rd(GTE_SZ3), 700u);
}

TEST_F(GteRtps, PassRotationTurnsTheCameraSpaceVertex) {
    // A quarter turn about Y: X goes to -Z; then the offset moves it 1000 units ahead.
    vertex(100, 0, 0);
    GtePassView v{};
    v.enable = 1;
    // Row 1 picks Z and row 3 picks -X, so X becomes 0 and Z becomes -100 + 1000 = 900. SZ3 and
    // IR3 must follow the turned depth, not the original Z of 0.
    v.m13 = 4096;
    v.m22 = 4096;
    v.m31 = -4096;
    v.off_z = 1000;
    gte_pass_view_load(&v);
    c(GTE_H, 500);
    rtps();
    EXPECT_EQ(rd(GTE_MAC1), 0u);
    EXPECT_EQ(rd(GTE_MAC3), 900u);
    EXPECT_EQ(rd(GTE_SZ3), 900u);
    EXPECT_EQ(rd(GTE_IR3), 900u);
}

TEST_F(GteRtps, PassProjectionReplacesTheScreenComputation) {
    vertex(100, -40, 1000);
    c(GTE_H, 2000);
    c(GTE_OFX, 160 << 16);
    GtePassView v{};
    // The pass projection works with enable left at 0, so it does not depend on the pass rotation
    // and offsets.
    v.proj_enable = 1;
    // Scales and biases are 16.16 pixels: X is 100 * 500 / 1000 = 50, plus bias 5 and OFX 160.
    // With proj_div at 0, H has no effect.
    v.proj_sx = 500 << 16;
    v.proj_sy = 500 << 16;
    v.proj_bx = 5 << 16;
    gte_pass_view_load(&v);
    rtps();
    EXPECT_EQ(rd(GTE_SXY2), pair(160 + 50 + 5, -20));
    // The factor 2000 / 1000 doubles the projected 50 and -20 but not the bias.
    v.proj_div = 1000;   // scale by H'/proj_div = 2
    gte_pass_view_load(&v);
    rtps();
    EXPECT_EQ(rd(GTE_SXY2), pair(160 + 100 + 5, -40));

    // SZ3 = 0: the console's projection (division overflow) is used instead.
    vertex(1, 1, 0);
    EXPECT_EQ(rtps() & (1u << 17), 1u << 17);
    // The overflowed quotient 0x1FFFF is just under 2.0, so a coordinate of 1 lands on pixel 1.
    // The missing 5 shows that the pass bias was not applied.
    EXPECT_EQ(rd(GTE_SXY2), pair(160 + 1, 1));
}

TEST_F(GteRtps, DiagnosticStubsReportNothing) {
    // Filled with x so that a zero in buf[0] proves the stub wrote an empty string.
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(gte_ring_format_stub(buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(gte_frame_stats_stub(nullptr, 10), 0);
    EXPECT_EQ(gte_ring_total_stub() + gte_latch_total_stub() + gte_intpl_total_stub(), 0);
    EXPECT_EQ(gte_state_stub(), 0);
}

}  // namespace
