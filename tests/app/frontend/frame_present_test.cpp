// Frame presentation on SDL's offscreen driver with the software present path: the black frame
// of a blanked display, the start of a 24-bit movie, 60 FPS smoothing, frame blend, slow
// presents and the present log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/frontend/frame_pacing.h"
#include "app/frontend/frame_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/present_shot.h"
#include "app/startup/startup.h"
#include "common/temp_dir.h"
#include "common/widescreen_display.h"
#include "platform/sdl_gl.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/seam_log.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"

namespace {

// Tells presents that really drew from calls that drew nothing, as the overlay seam is reached
// once for each drawn frame.
int overlay_draws = 0;
void count_overlay(const char* name) {
    // The listener hears other seams as well, so it has to filter by name.
    if (!std::strcmp(name, "overlay_present")) overlay_draws += 1;
}

// Gives each test a fresh window and software renderer with the present state reset. When an
// assertion in SetUp fails, the test body is skipped but TearDown still runs.
class FramePresent : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_gl_video_start());
        headless = false;
        host_window_reset();
        frame_present_reset();
        ws_reset();
        ASSERT_NE(host_window_create("present", 640, 480, false, false), nullptr);
        ASSERT_NE(create_present_renderer(host_window, 0), nullptr);
        overlay_draws = 0;
        // Installed last, so seams called while the window is being made are not counted.
        seam_listener = count_overlay;
    }
    void TearDown() override {
        // The listener goes first so that clean-up is not counted, and video stops last, after the
        // window has been reset. The default clock is put back for every test, since some install
        // their own.
        seam_listener = nullptr;
        ws_reset();
        frame_present_reset();
        host_window_reset();
        pacer_clock_default();
        sdl_gl_video_stop();
    }
    static void picture(int w, int h) { ws_test_display(w, h); }
};

TEST_F(FramePresent, ABlankedDisplayPresentsOneBlackFrameUntilAPictureReturns) {
    // A display height of zero is one way to blank the picture; display_disabled below is the
    // other.
    picture(320, 0);
    // Only the first of the five calls draws the black frame, and even that one returns false.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(present_frame());
    EXPECT_EQ(overlay_draws, 1);
    picture(320, 240);
    EXPECT_TRUE(present_frame());
    EXPECT_EQ(overlay_draws, 2);
    gpu.display_disabled = 1;
    present_frame();
    present_frame();
    EXPECT_EQ(overlay_draws, 3) << "one black frame for the new stretch";
    present_state_loaded();
    present_frame();
    EXPECT_EQ(overlay_draws, 4) << "a state load re-presents the blank";
    // Calls are logged whether or not they drew: five blank, one picture, two disabled and one
    // after the state load.
    EXPECT_EQ(present_ring_count(), 9u);
    PresentRingEntry e{};
    // Entries are numbered from the oldest, so 5 is the sixth call, the one that showed the
    // picture, and 9 has not been written yet.
    ASSERT_EQ(present_ring_get(5, &e), 1);
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.display_width, 320);
    ASSERT_EQ(present_ring_get(0, &e), 1);
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(present_ring_get(9, &e), 0);
}

TEST_F(FramePresent, A24BitMovieStartsWithTwoBlackFrames) {
    uint16_t* vram = gpu_vram_image();
    // Any non-zero fill will do: it makes real picture data distinguishable from the forced black.
    for (int i = 0; i < 1024 * 8; ++i) vram[i] = 0x7777;
    const DisplayGeometry g{0, 0, 64, 4, 4, 0, 0, 0, 1, 0};
    std::vector<uint32_t> buf(64 * 4);
    mdec_reset();
    fmv_blank_track(1);   // 24-bit, no decode yet: armed
    // The low bits of the command announce one data word, which the next write supplies.
    mdec_command_write(0x30000001);   // a 24-bit colour decode of one word
    mdec_command_write(0xFE00FE00);
    ASSERT_TRUE(mdec_active_within(3));
    int black = 0;
    for (int f = 0; f < 4; ++f) {
        // Tracking runs before the conversion in each frame, because the conversion's output
        // depends on the state it leaves.
        fmv_blank_track(1);
        display24_to_buffer(g, buf.data(), 64);
        bool all_black = true;
        for (uint32_t p : buf) all_black = all_black && p == 0xFF000000u;
        black += all_black ? 1 : 0;
        if (f >= 2) {
            EXPECT_FALSE(all_black) << "frame " << f;
        }
    }
    // Frames 2 and 3 were checked not to be black, so the two counted must be frames 0 and 1.
    EXPECT_EQ(black, 2);
    // The VRAM image outlives the test, so the fill is cleared; each entry is two bytes.
    std::memset(vram, 0, 1024 * 8 * 2);
}

TEST_F(FramePresent, SmoothingAveragesTheFrameAfterARepeatButNotACut) {
    smooth_60fps_set(1);
    const int w = 64, h = 64;
    std::vector<uint32_t> a(w * h, 0xFF202020u), b(w * h, 0xFF404040u), cut(w * h, 0xFFFFFFFFu);
    // Smoothing works in place, so f is refilled from a or b before each call while the originals
    // stay intact for comparison.
    std::vector<uint32_t> f = a;
    testing::internal::CaptureStdout();
    smooth_60fps(f.data(), w, h, 1);             // stored
    f = a;
    smooth_60fps(f.data(), w, h, 1);             // a repeat: unchanged
    EXPECT_EQ(f, a);
    f = b;
    smooth_60fps(f.data(), w, h, 1);             // after a repeat: averaged
    // Each channel is the mean of the two frames: (0x20 + 0x40) / 2 = 0x30.
    EXPECT_EQ(f[0], 0xFF303030u);
    f = b;
    smooth_60fps(f.data(), w, h, 1);             // b repeats
    f = std::vector<uint32_t>(w * h, 0xFF000000u);
    smooth_60fps(f.data(), w, h, 1);             // 0x40 * 3 = 192 per sample: no cut, averaged
    // Half of 0x40. The frame before is remembered as it was passed in, not as it was averaged, or
    // the second b would not have counted as a repeat.
    EXPECT_EQ(f[0], 0xFF202020u);
    f = std::vector<uint32_t>(w * h, 0xFF000000u);
    // Black is repeated so that the next frame again follows a repeat; only the size of the change
    // can then prevent averaging.
    smooth_60fps(f.data(), w, h, 1);
    f = cut;
    smooth_60fps(f.data(), w, h, 1);             // every sample differs by 765: a cut
    EXPECT_EQ(f, cut);
    // Five sequences of frames give the line just once, so it is printed on the first use and not
    // per frame.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tanvelisk: 60 FPS smoothing active (guest timing preserved)\n");
}

TEST_F(FramePresent, SplitHalfCopyKeepsTheLocalHalfOfEachRow) {
    struct Case {
        int width, side;
        std::vector<uint32_t> row0;
    };
    // An odd width loses its middle column: width 5 on side 1 keeps columns 3 and 4. Width 1 still
    // keeps one pixel.
    const Case cases[] = {{6, 0, {0, 1, 2}}, {6, 1, {3, 4, 5}}, {5, 1, {3, 4}}, {1, 0, {0}}};
    for (const Case& c : cases) {
        std::vector<uint32_t> buf(size_t(c.width) * 2);
        // Each pixel holds its column number, plus 100 in the second row, so its origin can be
        // read after the copy.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint32_t(i % size_t(c.width)) + (i >= size_t(c.width) ? 100 : 0);
        int w = c.width;
        split_half_copy(buf.data(), &w, 2, c.side);
        ASSERT_EQ(size_t(w), c.row0.size()) << c.width << " side " << c.side;
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(buf[x], c.row0[x]);
            // The second row starts at the new width, so the halves are packed without gaps.
            EXPECT_EQ(buf[w + x], c.row0[x] + 100);
        }
    }
    EXPECT_EQ(vertical_split_side(), -1) << "no netplay session";
}

TEST_F(FramePresent, FrameBlendAveragesWithThePreviousFrameOfTheSameSize) {
    std::vector<uint32_t> f(16, 0xFF000000u);
    // The first frame has nothing to blend with and only fills the history.
    frame_blend(f.data(), 16);
    f.assign(16, 0xFFFEFEFEu);
    frame_blend(f.data(), 16);
    // The mean of 0x00 and 0xFE is 0x7F, and alpha stays opaque.
    EXPECT_EQ(f[0], 0xFF7F7F7Fu);
    f.assign(8, 0xFFFEFEFEu);
    frame_blend(f.data(), 8);
    EXPECT_EQ(f[0], 0xFFFEFEFEu) << "a new size is only stored";
}

// Every reading of the clock moves it on by 300 ms, so every present takes that long.
uint64_t slow_now = 0;
uint64_t slow_counter() { return slow_now += 300000; }
uint64_t slow_frequency() { return 1000000; }
// Sleeping does nothing, as time here moves only when the clock is read.
void slow_sleep(uint32_t) {}
const PacerClock slow_clock = {slow_counter, slow_frequency, slow_sleep};

TEST_F(FramePresent, ThreeSlowPresentsSwitchVsyncOffOnce) {
    picture(320, 240);
    pacer_clock = &slow_clock;
    present_frame();
    present_frame();
    EXPECT_EQ(vsync_auto_off, 0);
    present_frame();
    EXPECT_EQ(vsync_auto_off, 1);
    // The flag is cleared by hand to show that a further slow present does not set it again.
    vsync_auto_off = 0;
    present_frame();
    EXPECT_EQ(vsync_auto_off, 0) << "the switch happens once";
}

uint64_t step_now = 1;
// Neither reading nor sleeping moves this clock; the test steps it. Code that polled it for a
// later time would never return.
uint64_t step_counter() { return step_now; }
const PacerClock step_clock = {step_counter, slow_frequency, slow_sleep};

TEST_F(FramePresent, TheNetplayHoldRepresentsTheLastPictureOncePerPeriod) {
    pacer_clock = &step_clock;
    step_now = 1000000;
    pacing_frame_ms = 1000.0 / 60.0;   // 17 ms apart
    represent_last_frame();
    EXPECT_EQ(overlay_draws, 0) << "nothing presented yet";
    picture(320, 240);
    present_frame();
    EXPECT_EQ(overlay_draws, 1);
    // 20 ms is more than the period of about 16.7 ms, so the picture is due again.
    step_now += 20000;
    represent_last_frame();
    EXPECT_EQ(overlay_draws, 2);
    step_now += 10000;
    represent_last_frame();
    EXPECT_EQ(overlay_draws, 2) << "10 ms after the last one";
    // Together with the 10 ms before, this makes 17 ms since the last drawn frame, so the refused
    // call did not restart the period.
    step_now += 7000;
    represent_last_frame();
    EXPECT_EQ(overlay_draws, 3);
}

TEST_F(FramePresent, CatchUpLineOnlyFarFromTheFrontierAndNotTooOften) {
    testing::internal::CaptureStderr();
    // With 24 frames remaining no line is due, while 30 is enough for one.
    EXPECT_EQ(rb_catchup_log(24, 5, 40), 0);
    EXPECT_EQ(rb_catchup_log(30, 5, 40), 1);
    EXPECT_EQ(rb_catchup_log(30, 6, 40), 0) << "within 150 ms of the last line";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tanvelisk: rb catchup frontier_rem=30 sim=5 target=40 present=live\n");
}

TEST_F(FramePresent, PresentLogHoldsTheLast4096Entries) {
    for (int i = 0; i < 4097; ++i) present_ring_push(3, 320, 240, 320);
    PresentRingEntry e{};
    // Indexes count all pushes ever made. After 4097 pushes into 4096 places, entry 0 has been
    // overwritten, entry 1 is the oldest left and entry 4097 does not exist yet.
    EXPECT_EQ(present_ring_get(0, &e), 0) << "4,097 behind the count";
    EXPECT_EQ(present_ring_get(1, &e), 1);
    EXPECT_EQ(present_ring_get(4097, &e), 0);
}

TEST_F(FramePresent, ShotPathsFromOutsideMustBeRelativeWithoutDotDot) {
    // The last two name no file: one ends in a slash and the other is empty.
    const char* refused[] = {"/tmp/x.png", "../x.png", "a/../../x.png", "shots/", ""};
    for (const char* p : refused) EXPECT_FALSE(present_shot_path_allowed(p)) << p;
    EXPECT_TRUE(present_shot_path_allowed("shots/a.png"));
    present_shot_reset();
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(present_shot_request("a.png"), 1);
    // There is one pending slot, so the later request wins.
    EXPECT_EQ(present_shot_request("b.png"), 1);   // replaces the first
    char buf[16];
    ASSERT_EQ(present_shot_take_request(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "b.png");
    EXPECT_EQ(present_shot_take_request(buf, sizeof buf), 0) << "only one shot";
    // The slot is empty by now, so a refused path that was stored anyway would show up in the next
    // take.
    for (const char* p : refused) EXPECT_EQ(present_shot_request(p), 0) << p;
    EXPECT_EQ(present_shot_take_request(buf, sizeof buf), 0) << "a refused path leaves nothing pending";
    present_shot_reset();
}

// A shot path is resolved below the base folder: the presenter writes it there (through a
// temporary name), and accepts no path that leaves the folder.
TEST_F(FramePresent, ShotsLandBelowTheBaseFolder) {
    ScopedTempDir base("tanvelisk_gov_shot");
    present_shot_reset();
    present_shot_set_base_dir(base.path().string() + "/");
    const std::string inside = base / "a.png";
    EXPECT_TRUE(present_shot_path_allowed(inside.c_str()));
    // With a base folder set, the check expects a full path, so even a bare name fails. The third
    // case shares the base's leading characters but is a sibling folder, so a plain prefix
    // comparison would wrongly accept it.
    const std::string outside[] = {"a.png", base.path().string() + "/../a.png", base.path().string() + "x/a.png",
                                   "/tmp/a.png"};
    for (const std::string& p : outside) EXPECT_FALSE(present_shot_path_allowed(p.c_str())) << p;
    EXPECT_EQ(present_shot_request("../x.png"), 0);
    EXPECT_EQ(present_shot_request("/tmp/x.png"), 0);
    // Requests stay relative and are joined to the base folder, which is why this name passes here
    // but failed the check above.
    ASSERT_EQ(present_shot_request("a.png"), 1);
    picture(320, 240);
    // Read before presenting, so the rise by one can be tied to this frame.
    const int seq = present_shot_seq();
    EXPECT_TRUE(present_frame());
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_result(), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(inside));
    EXPECT_FALSE(std::filesystem::exists("a.png")) << "nothing in the current folder";
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(base.path())) entries += e.is_regular_file() ? 1 : 0;
    // Counting the files also catches a temporary one whose name the test does not know.
    EXPECT_EQ(entries, 1u) << "no temporary file left behind";
    present_shot_reset();
}

}  // namespace
