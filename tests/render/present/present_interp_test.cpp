// Temporal interpolation: the settings rule, the cadence of presents and their weights on an
// injected clock, the flip-aware weight ranges, and the blend itself read back from the window.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/gl_testlib.h"
#include "render/interp_clock_testlib.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/present/present.h"
#include "render/present/present_interp.h"
#include "render/present/present_log.h"
#include "render/present/present_oversize.h"
#include "render/present/presentation.h"
#include "render/gl/renderer_options.h"
#include "render/renderer_setup_seams.h"
#include "runtime/gpu/backend.h"

namespace {

// Returns the line that set_interpolation prints, for the settings test to compare; the other
// tests call it to switch modes and drop the text.
std::string enable(bool on, double host, double rate, double guest, int mode) {
    testing::internal::CaptureStdout();
    set_interpolation(on, host, rate, guest, mode);
    return testing::internal::GetCapturedStdout();
}

TEST(PresentInterpSettings, RatesDecideWhetherItIsOn) {
    interp_power_on();
    struct Case {
        bool on;
        double host, rate, guest;
        int mode;
        bool want_on;
        double want_rate;
        const char* line;
    };
    // With a rate of 0 the host rate is used, but not less than the guest rate: host 30 with guest
    // 50 gives 50. An explicit rate, such as 120 on a 144 Hz host, is taken as given. Guest rates
    // of 0.5 and 1001 turn blending off although it was asked for, and the reported rate is then
    // 0.
    static const Case cases[] = {
        {true, 60, 0, 59.94, 0, true, 60,
         "tanvelisk: GL temporal frame blending enabled: 60.0 presents/s from 59.940 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {true, 60, 0, 0.5, 0, false, 0, "tanvelisk: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {true, 60, 0, 1001, 0, false, 0, "tanvelisk: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {true, 144, 120, 60, 1, true, 120,
         "tanvelisk: GL temporal frame blending enabled: 120.0 presents/s from 60.000 guest frames/s on the render "
         "thread (change-adaptive blend; no motion vectors)\n"},
        {true, 30, 0, 50, 2, true, 50,
         "tanvelisk: GL temporal frame blending enabled: 50.0 presents/s from 50.000 guest frames/s on the render "
         "thread (hold, in-between frames from render passes; no motion vectors)\n"},
        {false, 60, 0, 60, 0, false, 0, "tanvelisk: GL temporal frame blending disabled (host 60.0 Hz)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(enable(c.on, c.host, c.rate, c.guest, c.mode), c.line) << c.guest;
        // -1 is neither expected result, so an output that is never written fails the checks.
        int on = -1;
        double rate = -1;
        interpolation_diag(&on, nullptr, nullptr, nullptr, &rate, nullptr);
        EXPECT_EQ(on, c.want_on ? 1 : 0) << c.guest;
        EXPECT_DOUBLE_EQ(rate, c.want_rate) << c.guest;
    }
    EXPECT_TRUE(set_interpolation_blend(2));
    EXPECT_FALSE(set_interpolation_blend(1));
    // Puts the settings back so that the last mode chosen here does not carry over into other
    // tests.
    interp_power_on();
}

// Runs the real GL backend on a hidden window with an injected clock. Tests use either frame,
// which goes through the whole present path with its waits, or capture followed by blend, which
// fills the history and blends it at a chosen weight without any cadence.
class PresentInterp : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    void SetUp() override {
        // A skip leaves ops null, and TearDown still runs, which is why it tests ops before ending
        // the backend.
        if (gl_test_window() == nullptr) GTEST_SKIP() << "no video";
        ops = gl_test_backend(vram, 1);
        ASSERT_NE(ops, nullptr);
        gl_state.accurate_blending = 0;   // fills at level / 31: white is 255
        gl_options_reset();
        interp_test_begin();
    }
    void TearDown() override {
        interp_test_end();
        if (ops) gl_test_backend_end();
    }
    // The window's centre pixel (red) after the last present.
    static int centre() {
        int w = 0, h = 0;
        const uint8_t* f = present_kept_frame(&w, &h);
        return f ? f[(size_t(h / 2) * w + w / 2) * 3] : -1;
    }
    // Fills the display area, flushes so the fill is drawn before it is presented, and presents
    // one guest frame. A smaller w narrows the displayed area while the fill stays 320 wide.
    void frame(uint16_t colour, int w = 320) {
        ops->fill(0, 0, 320, 240, colour);
        gl_flush_untextured_batch();
        testing::internal::CaptureStdout();
        EXPECT_EQ(present_oversize(0, 0, w, 240, 0, 1), 1);
        testing::internal::GetCapturedStdout();
    }
    // Adds one frame to the history without presenting it. The last argument of interp_capture
    // says that the guest flipped.
    void capture(uint16_t colour) {
        ops->fill(0, 0, 320, 240, colour);
        gl_flush_untextured_batch();
        ASSERT_EQ(interp_capture(gl_state.hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 1), 1);
    }
    // Always blends slot 0 as the previous frame with slot 1 as the current one, so exactly two
    // captures must have been made since the history was last emptied.
    int blend(float weight, int adaptive) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(interp_blend_present(gl_state.history_textures[0], gl_state.history_textures[1], weight, adaptive), 1);
        testing::internal::GetCapturedStdout();
        return centre();
    }
};

TEST_F(PresentInterp, TwoPresentsPerGuestFrameAtTwiceTheRate) {
    // 120 presents over 60 guest frames give two per frame, at weights 0.5 and 1.0.
    enable(true, 60, 120, 60, 0);
    for (int f = 0; f < 3; f++) {
        InterpStats before{};
        interp_stats(&before);
        frame(uint16_t(f * 5));
        InterpStats st{};
        interp_stats(&st);
        ASSERT_EQ(st.blend_presents - before.blend_presents, 2u) << "frame " << f;
        // The statistics keep the last eight weights in a ring, so the newest two sit at
        // weight_count - 2 and weight_count - 1, modulo 8.
        EXPECT_NEAR(st.weights[(st.weight_count - 2) % 8], 0.5, 0.02) << "frame " << f;
        EXPECT_NEAR(st.weights[(st.weight_count - 1) % 8], 1.0, 0.02) << "frame " << f;
    }
    // The fake clock starts at 1,000,000,000 ns. Three guest frames at 60 per second add
    // 50,000,000 ns, checked to within 0.1 ms.
    EXPECT_NEAR(double(interp_fake_ns - 1000000000ull), 3e9 / 60.0, 1e5) << "each frame waits out its window";
    InterpStats st{};
    interp_stats(&st);
    EXPECT_EQ(st.wait_ticks, interp_fake_ns - 1000000000ull) << "all of it in the waits";
}

// With dynamic-resolution accounting on, the waits and the blend presents reach the present
// statistics.
TEST_F(PresentInterp, AccountingCollectsWaitsAndBlendPresents) {
    enable(true, 60, 120, 60, 0);
    present_timing_accounting(true);
    // Accounting covers just this one frame: two blend presents, two swaps and about 16.67 ms of
    // waiting.
    frame(0);
    present_timing_accounting(false);
    PresentTimingStats t{};
    present_stats_get(&t);
    EXPECT_EQ(t.present_work_count, 2u);
    EXPECT_EQ(t.swap_count, 2u);
    EXPECT_NEAR(double(t.sleep_ticks), 1e9 / 60.0, 1e5);
}

TEST_F(PresentInterp, FlipAwareRangesFollowAFlipEverySecondVblank) {
    enable(true, 60, 0, 60, 0);
    // Source 1 makes the weights follow the guest's flips: a picture that stays up for two vblanks
    // has its blend spread over both.
    set_interpolation_source(1);
    std::vector<std::pair<double, double>> ranges;
    for (int v = 0; v < 8; v++) {
        const int flip = v % 2 == 0;
        if (flip) ops->fill(0, 0, 320, 240, uint16_t(v));
        gl_flush_untextured_batch();
        // A vblank without a flip still succeeds but stores no new picture. Eight calls therefore
        // end as four captures and four vblanks without a flip.
        ASSERT_EQ(interp_capture(gl_state.hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, flip), 1);
        InterpStats st{};
        interp_stats(&st);
        ranges.push_back({st.weight_lo, st.weight_hi});
    }
    // The first two flips are left out, since the interval between flips has to be seen before it
    // can shape the ranges. From then on the flip vblank covers 0 to 0.5 and the one after it 0.5
    // to 1.
    for (int v = 4; v < 8; v += 2) {
        EXPECT_DOUBLE_EQ(ranges[v].first, 0.0) << v;
        EXPECT_DOUBLE_EQ(ranges[v].second, 0.5) << v;
        EXPECT_DOUBLE_EQ(ranges[v + 1].first, 0.5) << v;
        EXPECT_DOUBLE_EQ(ranges[v + 1].second, 1.0) << v;
    }
    InterpStats st{};
    interp_stats(&st);
    EXPECT_EQ(st.no_flip_vblanks, 4u);
    EXPECT_EQ(st.captures, 4u);
}

TEST_F(PresentInterp, BlendsReadBackFromTheWindow) {
    enable(true, 60, 0, 60, 0);
    capture(0x0000);
    capture(0x7FFF);
    const int grey = blend(0.5f, 0);
    // Halfway between 0 and 255 is 127.5, which may round either way.
    EXPECT_TRUE(grey == 127 || grey == 128) << grey;
    // Change-adaptive: a small difference (2 of 31 levels, under 0.08) blends linearly; a large
    // one (8 of 31, above 0.20) shows the nearer frame, the current one from weight 0.5.
    struct Case {
        uint16_t prev, curr;
        float weight;
        int want;
    };
    // A level is worth 255 / 31, so 10 is about 82.3 and 12 about 98.7; a quarter of the way is
    // 86.4 and three quarters 94.6. For 0 to 8 nothing is mixed: weight 0.49 still shows 0, and
    // 0.5 already shows 8, which is 65.8.
    static const Case cases[] = {
        {10, 12, 0.25f, 86}, {10, 12, 0.75f, 95}, {0, 8, 0.25f, 0}, {0, 8, 0.49f, 0}, {0, 8, 0.5f, 66},
    };
    for (const Case& c : cases) {
        // Empties the history, so the next two captures land in the slots that blend reads.
        present_interpolation_reset();
        capture(c.prev);
        capture(c.curr);
        EXPECT_NEAR(blend(c.weight, 1), c.want, 1) << c.prev << "->" << c.curr << " at " << c.weight;
    }
}

TEST_F(PresentInterp, SuspendedItTakesNoFrameAndAChangeEmptiesTheRing) {
    enable(true, 60, 0, 60, 0);
    EXPECT_TRUE(interpolation_ready());
    capture(0x7FFF);
    interpolation_suspend(1);
    EXPECT_FALSE(interpolation_ready());
    // While suspended a capture is refused, and the white frame captured before is gone as well,
    // so resuming cannot blend with a stale picture.
    EXPECT_EQ(interp_capture(gl_state.hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 1), 0);
    InterpStats st{};
    interp_stats(&st);
    EXPECT_EQ(st.valid_captures, 0);
    interpolation_suspend(0);
    EXPECT_TRUE(interpolation_ready());
}

TEST_F(PresentInterp, HoldShowsTheCurrentCaptureAndASizeChangeEmptiesTheRing) {
    enable(true, 60, 120, 60, 2);
    frame(0x0000);
    frame(0x7FFF);
    InterpStats st{};
    interp_stats(&st);
    // Looks at the first of the frame's two presents, where linear mode would have used 0.5.
    EXPECT_EQ(st.weights[(st.weight_count - 2) % 8], 1.0f) << "hold: every present at weight 1";
    EXPECT_EQ(centre(), 255);
    EXPECT_EQ(st.valid_captures, 2);
    // Linear mode again; a narrower display empties the ring: the next presents show it alone.
    set_interpolation_blend(0);
    // The display is now 256 wide instead of 320. Both earlier captures are dropped, leaving this
    // frame as the only valid one.
    frame(0x0000, 256);
    interp_stats(&st);
    EXPECT_EQ(st.valid_captures, 1);
    EXPECT_EQ(st.capture_w, 256);
    // The cadence does not depend on the history: the first present still has weight 0.5 although
    // there is no previous frame to mix in.
    EXPECT_NEAR(st.weights[(st.weight_count - 2) % 8], 0.5, 0.02);
    EXPECT_EQ(centre(), 0) << "the current frame alone, not a blend with white";
}

}  // namespace
