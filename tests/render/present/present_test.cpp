// The presenter: where the picture sits in the window, the present record and overlay layout,
// unchanged-frame skips on the VRAM-surface path, the present line and log, single and burst
// shots, and the present thread's configuration. GL cases run on the hidden 64 x 64 test window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "runtime/trace/present_image_ring.h"
#include "render/gl_testlib.h"
#include "platform/env.h"
#include "platform/sdl_window.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/present/present.h"
#include "render/present/present_geometry.h"
#include "render/present/present_log.h"
#include "render/present/present_oversize.h"
#include "render/present/present_record.h"
#include "render/threaded/present_thread.h"
#include "render/gl/renderer_options.h"
#include "runtime/core/host_frame.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/ws_hud_class.h"

namespace {

struct EnvGuard {
    EnvGuard() {
        env_live_set("PS1_VELMORA_FILL_SCREEN", nullptr);
        env_live_set("PS1_VELMORA_OUTPUT_ASPECT", nullptr);
    }
    ~EnvGuard() {
        env_live_set("PS1_VELMORA_FILL_SCREEN", nullptr);
        env_live_set("PS1_VELMORA_OUTPUT_ASPECT", nullptr);
    }
};

TEST(PresentGeometry, ImageRectangleFollowsFillAspectAndDisplayAspect) {
    EnvGuard env;
    gl_options_reset();
    struct Case {
        const char* fill;
        const char* aspect;
        int W, H, source;
        PresentRect want;
    };
    const Case cases[] = {
        {nullptr, nullptr, 1920, 1080, 0, {240, 0, 1440, 1080}},   // default display aspect 4:3
        {nullptr, "16:9", 1920, 1080, 0, {0, 0, 1920, 1080}},
        {nullptr, "21:9", 1920, 1080, 0, {0, 129, 1920, 822}},
        {nullptr, "4:3x", 1920, 1080, 0, {240, 0, 1440, 1080}},   // other values are ignored
        {nullptr, nullptr, 1280, 1024, 1, {0, 32, 1280, 960}},
        {"1", nullptr, 1280, 1024, 1, {0, 0, 1280, 1024}},
        {"1", "21:9", 1920, 1080, 0, {0, 0, 1920, 1080}},          // fill ignores every aspect
        {"10", nullptr, 640, 480, 0, {0, 0, 640, 480}},            // first character '1'
        {"0", nullptr, 1920, 1080, 0, {240, 0, 1440, 1080}},
        {nullptr, nullptr, 0, 0, 0, {0, 0, 0, 0}},                 // a zero window draws nothing
    };
    for (const Case& c : cases) {
        env_live_set("PS1_VELMORA_FILL_SCREEN", c.fill);
        env_live_set("PS1_VELMORA_OUTPUT_ASPECT", c.aspect);
        const PresentRect r = present_image_rect(c.W, c.H, c.source);
        const std::string row = std::string(c.fill ? c.fill : "-") + " " + (c.aspect ? c.aspect : "-") + " " +
                                std::to_string(c.W) + "x" + std::to_string(c.H);
        EXPECT_EQ(r.x, c.want.x) << row;
        EXPECT_EQ(r.y, c.want.y) << row;
        EXPECT_EQ(r.w, c.want.w) << row;
        EXPECT_EQ(r.h, c.want.h) << row;
    }
    // The display aspect counts only with the aspect source clear; a bad one falls back to 4:3.
    set_display_aspect(16, 9);
    env_live_set("PS1_VELMORA_FILL_SCREEN", nullptr);
    EXPECT_EQ(present_image_rect(1920, 1080, 0).w, 1920);
    EXPECT_EQ(present_image_rect(1920, 1080, 1).w, 1440);
    set_display_aspect(0, 9);
    EXPECT_EQ(present_image_rect(1920, 1080, 0).w, 1440);
    gl_options_reset();
}

TEST(PresentGeometry, SettingsWritesAndPresentReadsMeetUnderOneLock) {
    // A settings writer toggling fill while the presenter reads it: every read sees a whole value.
    EnvGuard env;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) env_live_set("PS1_VELMORA_FILL_SCREEN", i % 2 ? "1" : "0");
        stop = true;
    });
    int reads = 0;
    // At least one read even when the writer finishes first (a loaded machine may not run this
    // thread before it does).
    do {
        const std::string v = env_live_get("PS1_VELMORA_FILL_SCREEN");
        EXPECT_TRUE(v.empty() || v == "0" || v == "1") << v;
        ++reads;
    } while (!stop);
    writer.join();
    EXPECT_GT(reads, 0);
}

TEST(PresentRecord, PayloadIsHeaderPlusImagesInFlagOrder) {
    static std::vector<uint32_t> menu(640 * 480, 0xFF102030u);
    static std::vector<uint32_t> osd(3 * 2, 0xFFAA0000u);
    overlay_providers = OverlayProviders{};
    const uint32_t words[6] = {1, 2, 320, 240, 1, 0};
    OverlaySnapshot none = overlay_snapshot_take();
    EXPECT_EQ(present_record_build(31, 6, words, none).size(), 80u);

    overlay_providers.menu = [](OverlayImage* o) {
        *o = OverlayImage{menu.data(), 640, 480};
        return true;
    };
    overlay_providers.osd = [](OverlayImage* o) {
        *o = OverlayImage{osd.data(), 3, 2};
        return true;
    };
    overlay_providers.side_panel = [](OverlayImage* o) {   // zero size: left out
        *o = OverlayImage{osd.data(), 0, 2};
        return true;
    };
    overlay_providers.menu_open = [] { return 1; };
    const OverlaySnapshot snap = overlay_snapshot_take();
    EXPECT_EQ(snap.flags, OVERLAY_OSD | OVERLAY_MENU);
    const std::vector<uint8_t> rec = present_record_build(31, 6, words, snap);
    EXPECT_EQ(rec.size(), 80u + 1228800u + 24u);
    EXPECT_EQ(rec[4], 9);                      // bits 0 and 3
    EXPECT_EQ(rec[76], 6);                     // word count

    OverlaySnapshot back{};
    uint32_t w[8], n = 0;
    ASSERT_TRUE(present_record_decode(rec.data(), rec.size(), &back, w, &n));
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(w[2], 320u);
    EXPECT_EQ(w[6], 0u);
    EXPECT_EQ(back.menu_open, 1u);
    EXPECT_EQ(back.images[0].pixels[5], 0xFFAA0000u);
    EXPECT_EQ(back.images[3].pixels[640 * 480 - 1], 0xFF102030u);
    // A payload cut short of what its sizes say is refused.
    EXPECT_FALSE(present_record_decode(rec.data(), rec.size() - 1, &back, w, &n));
    EXPECT_FALSE(present_record_decode(rec.data(), 79, &back, w, &n));
    overlay_providers = OverlayProviders{};
}

TEST(PresentRecord, OverlayScaleMarginAndPlacement) {
    struct Case {
        int win_h, scale, margin;
    };
    for (const Case& c : {Case{1080, 2, 16}, Case{4320, 8, 64}, Case{400, 1, 8}, Case{9999, 8, 64}}) {
        const OverlayPlacement osd = overlay_place(0, OverlayImage{nullptr, 10, 5}, 0, 1920, c.win_h);
        EXPECT_EQ(overlay_scale(c.win_h), c.scale) << c.win_h;
        EXPECT_EQ(osd.x, c.margin) << c.win_h;
        EXPECT_EQ(osd.y, c.margin) << c.win_h;
        EXPECT_EQ(osd.w, 10 * c.scale) << c.win_h;
    }
    // A 16-high bottom bar in a 1080 window is 36 high; at reveal 0.5 its top is 18 above the bottom.
    const OverlayPlacement bar = overlay_place(2, OverlayImage{nullptr, 100, 16}, 0.5f, 1920, 1080);
    EXPECT_EQ(bar.h, 36);
    EXPECT_EQ(bar.y, 1080 - 18);
    EXPECT_EQ(overlay_place(2, OverlayImage{nullptr, 100, 16}, 0.0f, 1920, 1080).y, 1080);
    // A side panel taller than the window sits at the margin from the top.
    const OverlayPlacement side = overlay_place(1, OverlayImage{nullptr, 20, 700}, 0, 1920, 1080);
    EXPECT_EQ(side.y, 16);
    EXPECT_EQ(side.x, 1920 - 40 - 16);
}

TEST(PresentOversize, DesktopMirrorModes) {
    struct Case {
        const char* v;
        int mode;
    };
    for (const Case& c : {Case{"r", 3}, Case{"rr", 1}, Case{"0", 0}, Case{"off", 1}, Case{"", 1}, Case{nullptr, 1},
                          Case{"sbs", 2}, Case{"both", 2}, Case{"2", 2}, Case{"22", 1}, Case{"right", 3}, Case{"3", 3}})
        EXPECT_EQ(vr_desktop_mirror_parse(c.v), c.mode) << (c.v ? c.v : "(unset)");
    setenv("PSX_VR_DESKTOP_MIRROR", "r", 1);
    present_oversize_reset();
    EXPECT_EQ(vr_desktop_mirror_mode(), 3);
    setenv("PSX_VR_DESKTOP_MIRROR", "0", 1);
    EXPECT_EQ(vr_desktop_mirror_mode(), 3) << "read once";
    unsetenv("PSX_VR_DESKTOP_MIRROR");
    present_oversize_reset();
    EXPECT_FALSE(vr_mirror_active());
}

// Every present, drawn or skipped as unchanged, ends the frame's HUD classification counts.
TEST(PresentOversize, BookkeepingEndsTheFramesHudCounts) {
    ws_reset();
    ws_set_hud_debug_mode(7, 0, 0, 0);   // every packet is HUD
    gpu.gp0_cmd_source_addr = 0x80010000;
    gpu.gp0_cmd_buf[0] = 0x28808080;
    ws_classify_hud_packet();
    ws_classify_hud_packet();
    present_bookkeeping();
    uint64_t matched = 0, tagged = 0;
    ws_hud_mode_last(&matched, &tagged);
    EXPECT_EQ(matched, 2u);
    EXPECT_EQ(tagged, 0u);
    present_bookkeeping();
    ws_hud_mode_last(&matched, &tagged);
    EXPECT_EQ(matched, 0u) << "the next frame starts from zero";
    ws_reset();
}

TEST(PresentThread, ConfigureClampsSlots) {
    for (auto [in, out] : {std::pair{7, 4}, {1, 2}, {3, 3}, {4, 4}, {-5, 2}}) {
        present_thread_configure(true, in);
        EXPECT_EQ(present_thread_slots(), out) << in;
    }
    EXPECT_TRUE(present_thread_wanted());
    EXPECT_FALSE(present_thread_active());
    char json[512];
    present_thread_stats_json(json, sizeof json);
    // The statistics outlive a thread that stopped, so they are all zero only when no earlier test
    // in this process ran one.
    PresentThreadStats stats;
    present_thread_stats(&stats);
    if (stats.slots == 0 && stats.submits == 0) {
        EXPECT_STREQ(json, "\"present_thread\":{\"active\":0,\"slots\":0,\"submits\":0,\"presents\":0,\"waits\":0,"
                           "\"wait_ms\":0.000,\"swap_ms_avg\":0.000,\"swap_ms_max\":0.000,\"queued_high\":0}");
    } else {
        EXPECT_EQ(std::string(json).rfind("\"present_thread\":{\"active\":0,\"slots\":", 0), 0u) << json;
    }
}

// ---- GL cases --------------------------------------------------------------------------------

// A test shot queue in place of the frontend's.
std::vector<std::string> shot_queue;
std::vector<int> shot_results;
int take_shot(char* buf, int len) {
    if (shot_queue.empty()) return 0;
    std::snprintf(buf, size_t(len), "%s", shot_queue.front().c_str());
    shot_queue.erase(shot_queue.begin());
    return 1;
}
void complete_shot(int ok) { shot_results.push_back(ok); }
bool shot_allowed(const char* p) { return p && p[0] != '/' && !std::strstr(p, ".."); }

class PresentGl : public GlPresenterTest {
protected:
    void SetUp() override {
        GlPresenterTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        shot_queue.clear();
        shot_results.clear();
        present_shot_queue = PresentShotQueue{take_shot, complete_shot, shot_allowed};
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        std::filesystem::current_path(old);
        present_shot_queue = PresentShotQueue{};
        unsetenv("PSX_PRESENT_SHOT_BURST");
        GlPresenterTest::TearDown();
    }
    uint64_t swaps_after(int x, int y, int w, int h) {
        const uint64_t before = present_swap_count();
        EXPECT_EQ(present_oversize(x, y, w, h, 0, 1), 1);
        return present_swap_count() - before;
    }
    EnvGuard env;
    ScopedTempDir dir;
    std::filesystem::path old;
};

TEST_F(PresentGl, UnchangedFramesAreSkippedUntilSomethingForcesADraw) {
    testing::internal::CaptureStdout();
    invalidate_present();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(swaps_after(0, 0, 320, 240), 1u) << "forced present " << i;
    EXPECT_EQ(swaps_after(0, 0, 320, 240), 0u) << "unchanged";
    EXPECT_EQ(presenter.skipped, 1u);
    // A draw outside the displayed area does not force one; inside it does.
    gl_mark_vram_tiles(400, 300, 400, 300, 1);
    EXPECT_EQ(swaps_after(0, 0, 320, 240), 0u);
    gl_mark_vram_tiles(319, 239, 319, 239, 1);
    EXPECT_EQ(swaps_after(0, 0, 320, 240), 1u);
    EXPECT_EQ(swaps_after(0, 0, 320, 240), 0u);
    // Another rectangle is a change.
    EXPECT_EQ(swaps_after(0, 0, 256, 240), 1u);
    // A display at x 960 checks columns 960..1023 only: a mark at column 0 of the next row does
    // not count, one at column 1023 does.
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 1u);
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 0u);
    gl_mark_vram_tiles(0, 16, 0, 16, 1);
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 0u);
    gl_mark_vram_tiles(1023, 16, 1023, 16, 1);
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 1u);
    // A menu overlay being open forces a draw.
    overlay_providers.menu_open = [] { return 1; };
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 1u);
    overlay_providers = OverlayProviders{};
    // So does a host refresh that matches the guest rate.
    present_refresh_matches_guest = [] { return 1; };
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 1u);
    present_refresh_matches_guest = nullptr;
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 0u);
    // A gamma change forces the next two.
    set_post_gamma(1.2f);
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 1u);
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 1u);
    EXPECT_EQ(swaps_after(960, 0, 320, 240), 0u);
    testing::internal::GetCapturedStdout();
}

TEST_F(PresentGl, OnePresentLinePerChangeAndALogEntryPerPresent) {
    testing::internal::CaptureStdout();
    std::vector<uint32_t> img(32 * 16, 0xFF00FF00u);
    present(img.data(), 32, 16, 0, 1, 0);
    present(img.data(), 32, 16, 0, 1, 0);
    present_blank();
    present_blank();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "VELMORA_PRESENT path=2 source=32x16 drawable=64x64 image_rect=0,30,64,3\n"
                   "VELMORA_PRESENT path=3 source=0x0 drawable=64x64 image_rect=0,0,64,64\n");
    EXPECT_EQ(pres_total(), 4u);
    PresentLogEntry e{};
    ASSERT_TRUE(pres_get(1, &e));
    EXPECT_EQ(e.path, 2);
    EXPECT_EQ(e.img_h, 3);
    EXPECT_EQ(e.probe_g, 0) << "the probe is off";
    EXPECT_EQ(presenter.last_path, PRESENT_PATH_BLANK);
    EXPECT_FALSE(pres_get(4, &e));
}

TEST_F(PresentGl, HoldLastNeedsAFrameAndRedrawsTheLastWindow) {
    EXPECT_EQ(present_hold_last(), 0) << "nothing held right after start";
    present_keep_frames(true);
    testing::internal::CaptureStdout();
    std::vector<uint32_t> img(4 * 3, 0xFF0000FFu);
    present(img.data(), 4, 3, 0, 1, 0);
    int w = 0, h = 0;
    const uint8_t* f = present_kept_frame(&w, &h);
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> first(f, f + size_t(w) * h * 3);
    EXPECT_EQ(first[(32 * 64 + 32) * 3 + 2], 255) << "blue in the middle";
    EXPECT_EQ(present_hold_last(), 1);
    f = present_kept_frame(&w, &h);
    EXPECT_EQ(std::vector<uint8_t>(f, f + size_t(w) * h * 3), first);
    present_blank();
    EXPECT_EQ(present_hold_last(), 1);
    f = present_kept_frame(&w, &h);
    EXPECT_EQ(f[(32 * 64 + 32) * 3 + 2], 0) << "the blank frame is held now";
    invalidate_present();
    EXPECT_EQ(present_hold_last(), 0) << "invalidation drops the held frame";
    testing::internal::GetCapturedStdout();
    present_keep_frames(false);
}

TEST_F(PresentGl, SmallImageKeepsA240LineProportion) {
    // 128 lines into a 960-high rectangle: 512 high, 224 black above and below.
    sdl_window_set_size(gl_test_window(), 1280, 960);
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    if (W != 1280 || H != 960) GTEST_SKIP() << "the driver did not resize the window";
    testing::internal::CaptureStdout();
    std::vector<uint32_t> img(256 * 128, 0xFFFFFFFFu);
    present(img.data(), 256, 128, 0, 1, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("image_rect=0,224,1280,512"), std::string::npos) << out;
}

TEST_F(PresentGl, BurstShotsWriteConsecutiveFramesAndAResizeWritesNothing) {
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    present_log_reset();
    testing::internal::CaptureStdout();
    std::vector<uint32_t> img(8 * 8, 0xFF336699u);
    shot_queue = {"b"};
    for (int i = 0; i < 4; ++i) present(img.data(), 8, 8, 0, 1, 0);
    ASSERT_EQ(shot_results, std::vector<int>{1});
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        const std::string n = e.path().filename().string();
        EXPECT_EQ(n.rfind("b_0", 0), 0u) << n;
        EXPECT_NE(n.find("_r_f"), std::string::npos) << n;
        files++;
    }
    EXPECT_EQ(files, 3);
    for (const char* idx : {"b_00_", "b_01_", "b_02_"}) {
        bool found = false;
        for (const auto& e : std::filesystem::directory_iterator("."))
            found |= e.path().filename().string().rfind(idx, 0) == 0;
        EXPECT_TRUE(found) << idx;
    }
    // A resize in the middle of a burst: failure, and no file of it stays.
    shot_queue = {"c"};
    present(img.data(), 8, 8, 0, 1, 0);
    sdl_window_set_size(gl_test_window(), 80, 64);
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    present(img.data(), 8, 8, 0, 1, 0);
    testing::internal::GetCapturedStdout();
    if (W == 64) GTEST_SKIP() << "the driver did not resize the window";
    ASSERT_EQ(shot_results, (std::vector<int>{1, 0}));
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_NE(e.path().filename().string()[0], 'c') << e.path();
}

TEST(PresentShots, BurstSizeIsCappedAndNonNumbersMeanSingleShots) {
    // The burst size rule through a single shot: 0 or "abc" take one request per present.
    for (const char* v : {"0", "abc"}) {
        setenv("PSX_PRESENT_SHOT_BURST", v, 1);
        present_log_reset();
        EXPECT_EQ(present_shot_burst_size(), 0) << v;
    }
    setenv("PSX_PRESENT_SHOT_BURST", "500", 1);
    present_log_reset();
    EXPECT_EQ(present_shot_burst_size(), 240);
    unsetenv("PSX_PRESENT_SHOT_BURST");
    present_log_reset();
}

TEST_F(PresentGl, SingleShotsFollowThePathRuleAndMatchTheWindow) {
    testing::internal::CaptureStdout();
    std::vector<uint32_t> img(8 * 8, 0xFF804020u);
    shot_queue = {"one.png", "/tmp/abs.png", "../up.png"};
    for (int i = 0; i < 3; ++i) present(img.data(), 8, 8, 0, 0, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(shot_results, (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(std::filesystem::exists("one.png"));
    EXPECT_FALSE(std::filesystem::exists("../up.png"));
}

}  // namespace

namespace {

// Distinct grey levels along the middle row of the kept frame.
size_t grey_levels(const uint8_t* f, int w, int h) {
    std::set<int> v;
    for (int x = 0; x < w; ++x) v.insert(f[(size_t(h / 2) * w + x) * 3]);
    return v.size();
}

TEST_F(PresentGl, ImageFiltersAndGammaSnap) {
    present_keep_frames(true);
    testing::internal::CaptureStdout();
    env_live_set("PS1_VELMORA_FILL_SCREEN", "1");
    const uint32_t img[4] = {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu};
    struct Case {
        int filter, smooth;
        bool hard;   // only black and white on screen
    };
    const Case cases[] = {{0, 1, true}, {1, 0, true}, {3, 0, true}, {1, 1, false}, {2, 1, false}, {3, 1, false}};
    for (const Case& c : cases) {
        set_fmv_filter(uint32_t(c.filter));
        present(img, 4, 1, c.smooth, 1, 0);
        int w = 0, h = 0;
        const uint8_t* f = present_kept_frame(&w, &h);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(grey_levels(f, w, h) == 2, c.hard) << "filter " << c.filter << " smooth " << c.smooth;
    }
    set_fmv_filter(4);
    EXPECT_EQ(gl_options.fmv_filter, 3) << "4 is ignored";
    // 1.003 is stored as 1 and leaves colours unchanged.
    set_post_gamma(1.003f);
    EXPECT_EQ(get_post_gamma(), 1.0f);
    const uint32_t grey = 0xFF808080u;
    present(&grey, 1, 1, 0, 1, 0);
    int w = 0, h = 0;
    const uint8_t* f = present_kept_frame(&w, &h);
    EXPECT_EQ(f[(size_t(h / 2) * w + w / 2) * 3], 0x80);
    set_post_gamma(2.0f);
    present(&grey, 1, 1, 0, 1, 0);
    f = present_kept_frame(&w, &h);
    EXPECT_GT(f[(size_t(h / 2) * w + w / 2) * 3], 0xB0) << "gamma 2 lifts mid grey";
    testing::internal::GetCapturedStdout();
    present_keep_frames(false);
}

}  // namespace

namespace {

// The wide present shows the native-wide surface of the display buffer: its margins reach the
// window, the log records the wide path and width, the mask source is the surface's
// renderbuffer, and the frame's stretched draws become the reported count.
TEST_F(PresentGl, WidePresentShowsTheSurfaceWithItsMargins) {
    testing::internal::CaptureStdout();
    gl_set_wide_mode(426, 53);
    gl_add_wide_surface(0);
    ASSERT_EQ(gl_wide_surface_current(), 1);
    gl_wide_fill(0, 0, 512, 0x03E0);                   // green everywhere
    gl_wide_clear_margins(0, 0, 512, 0x001F, 1);       // red left margin
    gl_wide.stretched_draws = 3;
    gl_options.post_fx_mask_needed = true;
    present_keep_frames(true);
    ASSERT_EQ(present_oversize_wide(0, 0, 240, 0), 1);
    PresentLogEntry e{};
    ASSERT_EQ(pres_get(pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, PRESENT_PATH_WIDE);
    EXPECT_EQ(e.src_w, 426);
    EXPECT_EQ(post_fx_mask_source.renderbuffer, gl_state.wide_slots[gl_state.wide_current].renderbuffer);
    EXPECT_EQ(gl_wide.stretched_last_frame, 3u);
    EXPECT_EQ(gl_wide.stretched_draws, 0u);
    int w = 0, h = 0;
    const uint8_t* f = present_kept_frame(&w, &h);
    ASSERT_NE(f, nullptr);
    const int row = e.img_y + e.img_h / 2;   // image rows counted from the top
    const uint8_t* left = f + (size_t(row) * w + e.img_x + 1) * 3;
    const uint8_t* right = f + (size_t(row) * w + e.img_x + e.img_w - 2) * 3;
    EXPECT_GT(left[0], 200) << "the left margin is red";
    EXPECT_LT(left[1], 50);
    EXPECT_GT(right[1], 200) << "the rest is green";
    present_keep_frames(false);
    gl_options.post_fx_mask_needed = false;
    gl_set_wide_mode(0, 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(PresentGl, MaskSourceRecordsTheSurfaceRectangleInTexels) {
    gl_options.post_fx_mask_needed = true;
    post_fx_mask_source_set(gl_state.hr_fbo, gl_state.hr_color_texture, 1024, 512, 10, 20, 320, 240);
    ASSERT_TRUE(post_fx_mask_source.valid);
    EXPECT_EQ(post_fx_mask_source.renderbuffer, gl_state.hr_depth_stencil);
    EXPECT_EQ(post_fx_mask_source.tex_w, 1024);
    EXPECT_EQ(post_fx_mask_source.x0, 10);
    EXPECT_EQ(post_fx_mask_source.y1, 260);
    post_fx_centre_mask_set(gl_state.hr_fbo, gl_state.hr_color_texture, 1024, 512, 100, 0, 320, 240, 40, 400);
    EXPECT_FLOAT_EQ(post_fx_centre_mask.band_left, 0.1f);
    EXPECT_FLOAT_EQ(post_fx_centre_mask.band_right, 0.9f);
    post_fx_mask_source_set(gl_state.readback_fbo + 1000, gl_state.hr_color_texture, 1024, 512, 0, 0, 1, 1);
    EXPECT_FALSE(post_fx_mask_source.valid) << "not a surface framebuffer";
    EXPECT_FALSE(post_fx_centre_mask.valid) << "both records are cleared first";
    gl_options.post_fx_mask_needed = false;
    post_fx_mask_source_set(gl_state.hr_fbo, gl_state.hr_color_texture, 1024, 512, 10, 20, 320, 240);
    EXPECT_FALSE(post_fx_mask_source.valid) << "post-processing does not read the mask";
}

}  // namespace

namespace {

TEST_F(PresentGl, ProbeFillsColoursOnlyForAOneAndWideNeedsItsSurface) {
    testing::internal::CaptureStdout();
    const uint32_t green = 0xFF00FF00u;
    for (auto [value, want] : {std::pair{"1", 255}, {"true", 0}}) {
        setenv("PSX_GL_PRESENT_PROBE", value, 1);
        present_log_reset();
        present(&green, 1, 1, 0, 1, 0);
        // The probe reads the window before the overlays and the swap: the image just drawn.
        PresentLogEntry e{};
        ASSERT_TRUE(pres_get(0, &e));
        EXPECT_EQ(e.probe_g, want) << value;
        EXPECT_EQ(e.gl_error, 0) << value;
    }
    unsetenv("PSX_GL_PRESENT_PROBE");
    present_log_reset();
    // No wide surface for this display: false, nothing logged or swapped.
    const uint64_t swaps = present_swap_count();
    EXPECT_EQ(present_oversize_wide(123, 0, 240, 0), 0);
    EXPECT_EQ(pres_total(), 0u);
    EXPECT_EQ(present_swap_count(), swaps);
    testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

TEST_F(PresentGl, OverlaysAreDrawnOverThePictureCountedFromTheTopLeft) {
    static const std::vector<uint32_t> osd(4 * 2, 0xFFFF0000u);   // red, 4 wide, 2 high
    overlay_providers.osd = [](OverlayImage* o) {
        *o = OverlayImage{osd.data(), 4, 2};
        return true;
    };
    present_keep_frames(true);
    testing::internal::CaptureStdout();
    present_blank();
    testing::internal::GetCapturedStdout();
    int w = 0, h = 0;
    const uint8_t* f = present_kept_frame(&w, &h);
    ASSERT_NE(f, nullptr);
    auto red = [&](int x, int y) { return f[(size_t(y) * w + x) * 3] == 255 && f[(size_t(y) * w + x) * 3 + 1] == 0; };
    // Scale 1 in a 64-high window: 4 x 2 at (8, 8) from the top-left.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 8 && x < 12 && y >= 8 && y < 10;
            ASSERT_EQ(red(x, y), inside) << x << "," << y;
        }
    // The held frame never carries overlays.
    overlay_providers = OverlayProviders{};
    EXPECT_EQ(present_hold_last(), 1);
    f = present_kept_frame(&w, &h);
    EXPECT_FALSE(red(9, 9));
    present_keep_frames(false);
}

}  // namespace

namespace {

TEST_F(PresentGl, BezelFillsTheBarsOfAVramPresent) {
    const uint8_t blue[4] = {0, 0, 255, 255};
    ASSERT_EQ(set_bezel(blue, 1, 1), 1);
    EXPECT_TRUE(bezel_loaded());
    present_keep_frames(true);
    testing::internal::CaptureStdout();
    invalidate_present();
    EXPECT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
    testing::internal::GetCapturedStdout();
    int w = 0, h = 0;
    const uint8_t* f = present_kept_frame(&w, &h);
    ASSERT_NE(f, nullptr);
    // 4:3 in 64 x 64: the picture is rows 8..55 (VRAM is black), the bars above and below blue.
    EXPECT_EQ(f[(size_t(2) * w + 30) * 3 + 2], 255) << "top bar";
    EXPECT_EQ(f[(size_t(60) * w + 30) * 3 + 2], 255) << "bottom bar";
    EXPECT_EQ(f[(size_t(32) * w + 30) * 3 + 2], 0) << "picture";
    set_bezel(nullptr, 0, 0);
    EXPECT_FALSE(bezel_loaded());
    present_keep_frames(false);
}

}  // namespace

namespace {

TEST_F(PresentGl, VramPresentsLeaveTheirThumbnailOnePresentLater) {
    present_image_ring_reset();
    testing::internal::CaptureStdout();
    renderer_fill(0, 0, 320, 240, 0x001F);   // red
    cur_frame = 5;
    invalidate_present();
    EXPECT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
    int count = -1;
    present_image_ring_frame_range(nullptr, nullptr, &count);
    EXPECT_EQ(count, 0) << "still in flight";
    cur_frame = 6;
    invalidate_present();
    EXPECT_EQ(present_oversize(0, 0, 320, 240, 0, 1), 1);
    testing::internal::GetCapturedStdout();
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_fetch(5, &rgb, &w, &h), 1);
    EXPECT_EQ(w, 160) << "4:3 in a 64 x 64 window: a 64 x 48 image";
    EXPECT_EQ(h, 120);
    const uint8_t* centre = rgb + (size_t(60) * w + 80) * 3;
    EXPECT_GE(centre[0], 0xF0);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 0);
    delete[] rgb;
    EXPECT_EQ(present_image_ring_fetch(6, &rgb, &w, &h), 0);
    cur_frame = 0;
    present_image_ring_reset();
}

}  // namespace

namespace {

// The held frame of a VRAM-surface present is its picture again, pixel for pixel: kept from the
// source rectangle (32x24 here, in a 64x64 window) when that redraws the same picture, bezel and
// all, from fewer pixels than the window; from the window when scanlines (drawn over the
// surface's rows) are on.
TEST_F(PresentGl, HeldVramPresentRepeatsThePictureFromTheSmallerCopy) {
    const uint8_t green[4] = {0, 255, 0, 255};
    struct Case {
        bool bezel, scanlines;
        int held_state;   // 2 the source rectangle, 1 the window
    };
    const Case cases[] = {{false, false, 2}, {true, false, 2}, {false, true, 1}};
    testing::internal::CaptureStdout();
    renderer_fill(0, 0, 16, 12, 0x001F);
    renderer_fill(16, 0, 16, 12, 0x03E0);
    renderer_fill(0, 12, 16, 12, 0x7C00);
    renderer_fill(16, 12, 16, 12, 0x7FFF);
    present_keep_frames(true);
    std::vector<std::vector<uint8_t>> shown, held;
    std::vector<int> states;
    for (const Case& c : cases) {
        set_bezel(c.bezel ? green : nullptr, c.bezel ? 1 : 0, c.bezel ? 1 : 0);
        gl_options.scanlines = c.scanlines;
        gl_options.scanline_strength = 0.5f;
        invalidate_present();
        present_oversize(0, 0, 32, 24, 0, 1);
        int w = 0, h = 0;
        const uint8_t* f = present_kept_frame(&w, &h);
        shown.emplace_back(f, f + (f ? size_t(w) * h * 3 : 0));
        states.push_back(presenter.held_state);
        present_hold_last();
        f = present_kept_frame(&w, &h);
        held.emplace_back(f, f + (f ? size_t(w) * h * 3 : 0));
    }
    gl_options.scanlines = false;
    set_bezel(nullptr, 0, 0);
    present_keep_frames(false);
    testing::internal::GetCapturedStdout();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << "bezel " << c.bezel << " scanlines " << c.scanlines);
        ASSERT_EQ(shown[k].size(), size_t(64) * 64 * 3);
        EXPECT_EQ(states[k], c.held_state);
        // 4:3 in 64 x 64: the picture is rows 8..55, red at its top left, white at its bottom right.
        EXPECT_GE(shown[k][(size_t(12) * 64 + 4) * 3], 150) << "red quarter";
        EXPECT_EQ(shown[k][(size_t(12) * 64 + 4) * 3 + 1], 0) << "red quarter";
        EXPECT_GE(shown[k][(size_t(50) * 64 + 60) * 3 + 1], 150) << "white quarter";
        EXPECT_EQ(shown[k][(size_t(2) * 64 + 30) * 3 + 1], c.bezel ? 255 : 0) << "the bar";
        EXPECT_TRUE(held[k] == shown[k]) << "the held frame differs from the present";
    }
}

}  // namespace
