// Temporal interpolation as a player switches it on in the real executable on the demo: the
// demo's smooth-motion package selected in mods/state.toml (or the environment switch), the
// OpenGL renderer in a hidden window. The presenter reports the blending, presents more often than the game draws, and
// follows the game's switch from NTSC to PAL (Select in the demo).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPadSelect = 0xFFFE;   // the pad word with Select held (active low)

constexpr const char* kPackage = "demo.smooth-motion";

// A run of the demo's game.toml in an OpenGL hidden window with the package in the program's
// mods folder; values: the feature's option values as TOML inline-table text, empty for no
// selection at all.
ProgramOptions smooth_options(const std::string& name, const std::string& values) {
    ProgramOptions o;
    o.args = {"--hidden-window", "--renderer", "opengl", "--game",
              (program_path().parent_path() / "demo/game.toml").string(), "--memcard-dir", "cards"};
    o.settings_toml = "[video]\nrenderer = \"opengl\"\n";
    o.files = {{program_rom(), "bios/openbios.bin"},
               {demo_package_manifest(kPackage), demo_package_relative(kPackage)}};
    if (!values.empty()) {
        const fs::path state = output_dir() / (name + ".state.toml");
        std::ofstream(state) << "format_version = 2\n[[package]]\nid = \"demo.smooth-motion\"\nenabled = true\n"
                                "[[feature]]\npackage_id = \"demo.smooth-motion\"\nid = \"smooth-motion\"\n"
                                "enabled = true\nvalues = { "
                             << values << " }\n";
        o.files.push_back({state, "mods/state.toml"});
    }
    return o;
}

// The presenter's blend presents and guest-frame captures so far.
struct InterpCounts {
    bool ok = false;
    int enabled = 0;
    double target_hz = 0;
    long long presents = 0, captures = 0;
};
InterpCounts interp_counts(ProgramRun& run) {
    const std::string reply = run.command("gl_interp");
    InterpCounts c;
    c.ok = reply_ok(reply);
    if (!c.ok) return c;
    c.enabled = std::atoi(reply_field(reply, "enabled").c_str());
    c.target_hz = std::atof(reply_field(reply, "target_hz").c_str());
    c.presents = std::atoll(reply_field(reply, "swaps").c_str());
    c.captures = std::atoll(reply_field(reply, "captures").c_str());
    return c;
}

// Blend presents per captured guest frame over the next frames host frames, and the host's
// frame rate over them.
struct Cadence {
    double presents_per_frame = 0, host_fps = 0;
};
Cadence cadence_over(ProgramRun& run, int64_t frames, InterpCounts* last) {
    const InterpCounts a = interp_counts(run);
    const int64_t f0 = run.frame();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.wait_frame(f0 + frames, 90)) << run.output();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const InterpCounts b = interp_counts(run);
    EXPECT_TRUE(a.ok && b.ok);
    if (last) *last = b;
    Cadence c;
    c.host_fps = secs > 0 ? double(run.frame() - f0) / secs : 0;
    const long long captures = b.captures - a.captures;
    EXPECT_GT(captures, frames / 2) << "the presenter captured no guest frames";
    if (captures > 0) c.presents_per_frame = double(b.presents - a.presents) / double(captures);
    return c;
}

// The presents per guest frame that a rate gives from a guest rate. In-between presents need a
// host that keeps up with the guest: on a machine too loaded for that (llvmpipe shares it) the
// presenter shows only what fits in time, so there the frames must still reach the window through
// the blending presenter, never more often than the rate.
void expect_cadence(const Cadence& c, double rate, double guest_hz) {
    const double want = rate / guest_hz;
    SCOPED_TRACE(testing::Message() << c.presents_per_frame << " presents per guest frame at " << c.host_fps
                                    << " host frames/s");
    EXPECT_GT(c.presents_per_frame, 0.5) << "the frames did not go through the blending presenter";
    EXPECT_LT(c.presents_per_frame, want + 0.35) << "more presents than the rate";
    if (c.host_fps >= guest_hz * 0.95)
        EXPECT_NEAR(c.presents_per_frame, want, 0.35);
    else
        std::printf("note: the host ran %.1f frames/s (guest %.2f): the exact rate (%.2f presents per guest frame, "
                    "%.2f seen) is not checked on a host this slow\n",
                    c.host_fps, guest_hz, want, c.presents_per_frame);
}

// Presses Select on the demo's pad and waits until the output has a line matching pattern.
bool select_until(ProgramRun& run, const std::string& pattern) {
    if (!run.press(kPadSelect, 4)) return false;
    for (int i = 0; i < 100 && !has_line(run.output(), pattern); ++i) run.wait_frame(run.frame() + 2, 5);
    return has_line(run.output(), pattern);
}


}  // namespace

// Interpolation the two ways a player switches it on, the package (with each blend it offers)
// and the environment switch: the lines that say so, the presenter's blending line, and about
// two blend presents for each 59.94 Hz guest frame at 120 presents/s.
TEST(VideoProgram, SmoothMotionPackageBlendsAtItsRate) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    struct Case {
        const char* name;
        const char* values;   // the package's selection, empty: not selected
        std::vector<std::string> env;
        std::vector<std::string> lines;
        const char* blend;    // as the presenter names it
    };
    const std::string policy = "tanvelisk: mod selected presentation-only temporal blending at 120 presents/s; guest "
                               "timing remains stock (no motion vectors)";
    const Case cases[] = {
        {"linear", "rate = \"120\", blend = \"linear\"", {},
         {policy, "tanvelisk: frame-interpolation blend = linear crossfade"}, "linear blend"},
        {"adaptive", "blend = \"adaptive\"", {},
         {policy, "tanvelisk: frame-interpolation blend = motion-adaptive clarity"}, "change-adaptive blend"},
        {"environment", "", {"PSX_FRAME_INTERPOLATION=1", "PSX_FRAME_INTERPOLATION_FPS=120"}, {}, "linear blend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("video-smooth-motion-") + c.name;
        ProgramOptions o = smooth_options(name, c.values);
        o.env = c.env;
        ProgramRun run(name, o);
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(run.wait_frame(120, 60)) << run.output();
        const std::string out = run.output();
        for (const std::string& line : c.lines) EXPECT_TRUE(has_line(out, line)) << out;
        EXPECT_TRUE(has_line(out, std::string("tanvelisk: GL temporal frame blending enabled: 120.0 presents/s from "
                                              "59.940 guest frames/s on the render thread (") +
                                      c.blend + "; no motion vectors)"))
            << out;
        InterpCounts last;
        expect_cadence(cadence_over(run, 240, &last), 120.0, 59.94);
        EXPECT_EQ(last.enabled, 1);
        EXPECT_NEAR(last.target_hz, 120.0, 0.01);
        ASSERT_TRUE(run.quit());
        EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    }
}

// The package in the mods folder but not selected: no blending, one present per guest frame.
TEST(VideoProgram, SmoothMotionPackageNotSelectedLeavesBlendingOff) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    ProgramRun run("video-smooth-motion-off", smooth_options("video-smooth-motion-off", ""));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(120, 60)) << run.output();
    const InterpCounts c = interp_counts(run);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.presents, 0);
    EXPECT_FALSE(has_line(run.output(), "tanvelisk: GL temporal frame blending enabled*")) << run.output();
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

// The game switches its display to PAL (Select in the demo): the pacing follows at 50 Hz and the
// blending is applied again from 50 guest frames/s at the package's rate, presenting about 2.4
// times per guest frame; switching back gives 59.94 again.
TEST(VideoProgram, SmoothMotionFollowsTheGamesVideoStandard) {
    REQUIRE_DEMO_PACKAGE(kPackage);
    ProgramRun run("video-smooth-motion-pal", smooth_options("video-smooth-motion-pal", "rate = \"120\""));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run, 60)) << run.output();
    const std::string pal_line = "tanvelisk: GL temporal frame blending enabled: 120.0 presents/s from 50.000 guest "
                                 "frames/s on the render thread (linear blend; no motion vectors)";
    EXPECT_FALSE(has_line(run.output(), pal_line)) << run.output();
    ASSERT_TRUE(select_until(run, pal_line));
    const std::string out = run.output();
    EXPECT_TRUE(has_line(out, "tanvelisk: guest video standard PAL: pacing 50.00 Hz")) << out;
    ASSERT_TRUE(has_line(out, pal_line)) << out;
    expect_cadence(cadence_over(run, 200, nullptr), 120.0, 50.0);

    const size_t ntsc_lines_before = occurrences(run.output(), "from 59.940 guest frames/s");
    EXPECT_TRUE(select_until(run, "tanvelisk: guest video standard NTSC: pacing 59.94 Hz")) << run.output();
    run.wait_frame(run.frame() + 10, 10);
    const std::string back = run.output();
    EXPECT_EQ(occurrences(back, "from 59.940 guest frames/s"), ntsc_lines_before + 1) << back;
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}
