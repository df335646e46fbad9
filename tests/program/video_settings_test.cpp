// Picture settings as a player sets them, in the real executable on the demo disc: each one
// must change what the program does (the lines it prints, the renderer's scale, the picture).
// The game window is a hidden one on SDL's offscreen driver, with OpenGL on llvmpipe unless a
// test says otherwise. Until the build makes the demo disc these tests are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

#define REQUIRE_DEMO_DISC()                                                      \
    do {                                                                          \
        if (!demo_disc_built()) GTEST_SKIP() << "the build did not make the demo disc"; \
    } while (0)

std::vector<std::string> window_args(const char* renderer) {
    return {"--hidden-window", "--renderer", renderer,  "--bios",         program_rom().string(),
            "--disc",          demo_file("demo.cue").string(), "--memcard-dir", "cards"};
}

// The first line of the output that matches pattern, empty when none.
std::string line_of(const std::string& text, const std::string& pattern) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line_matches(pattern, line)) return line;
        at = end + 1;
    }
    return {};
}

// Runs the program until host frame frames and quits it; the output of the whole run.
std::string run_until(ProgramRun& run, int64_t frames) {
    EXPECT_TRUE(run.wait_ready()) << run.output();
    EXPECT_TRUE(run.wait_frame(frames)) << run.output();
    EXPECT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    return run.output();
}

}  // namespace

// "Match display" measures the game window's display once the window is open (the offscreen
// driver's display is what there is to measure here) and renders at the scale that height gives:
// the renderer's own picture is the display area at that scale.
TEST(VideoProgram, MatchDisplayMeasuresTheWindowsDisplay) {
    REQUIRE_DEMO_DISC();
    ProgramOptions o;
    o.args = window_args("opengl");
    o.settings_toml = "[video]\nrenderer = \"opengl\"\ninternal_resolution = \"display\"\n";
    ProgramRun run("video-match-display", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(120)) << run.output();
    const std::string out = run.output();
    const std::string line = line_of(out, "tanvelisk: internal resolution Match display: <n> px -> <n>x requested");
    ASSERT_FALSE(line.empty()) << out;
    int display_h = 0, scale = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "tanvelisk: internal resolution Match display: %d px -> %dx", &display_h, &scale),
              2);
    EXPECT_GT(display_h, 0) << "the display was not measured";
    // The title's reference lines are 240: the scale is the display height over 240, rounded up.
    EXPECT_EQ(scale, (display_h + 239) / 240) << line;
    EXPECT_GE(scale, 2) << line;
    EXPECT_TRUE(has_line(out, "VELMORA_DISPLAY renderer=opengl requested_scale=" + std::to_string(scale) + " *")) << out;
    ASSERT_TRUE(run.renderer_shot("renderer.png"));
    const Image shot = load_png(run.dir() / "renderer.png");
    EXPECT_EQ(shot.width, 320 * scale);
    EXPECT_EQ(shot.height, 240 * scale);
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}
