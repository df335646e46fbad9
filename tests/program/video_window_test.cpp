// Picture settings in a real window as a player meets them: an X server of the test's own (Xvfb)
// with a screen of a chosen size, the program's window on it, keys typed into the window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

#define REQUIRE_WINDOW_TOOLS()                                                                         \
    do {                                                                                               \
        ASSERT_TRUE(fs::exists(program_path())) << "build the program first";                         \
        if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc";                        \
        if (!tool_on_path("Xvfb") || !tool_on_path("xdotool"))                                        \
            GTEST_SKIP() << "Xvfb and xdotool are installed by tools/setup.sh";                       \
    } while (0)

// The demo in a window on x's screen with renderer and settings.toml text.
ProgramOptions window_options(const XServer& x, const char* renderer, const std::string& settings) {
    ProgramOptions o;
    o.args = {"--renderer", renderer, "--bios", program_rom().string(), "--disc", demo_file("demo.cue").string(),
              "--memcard-dir", "cards"};
    o.settings_toml = settings;
    o.env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
    return o;
}

}  // namespace

// "Match display" on a 1920x1080 screen: the window's display is measured at 1080 lines, which
// at the title's 240 reference lines asks for 5x (rounded up), and the renderer draws at 5x.
TEST(VideoProgram, MatchDisplayOnA1080LineDisplayRendersAtFiveTimes) {
    REQUIRE_WINDOW_TOOLS();
    XServer x("1920x1080x24");
    ASSERT_TRUE(x.running()) << "no X server on " << x.display();
    ProgramRun run("video-match-1080",
                   window_options(x, "opengl", "[video]\nrenderer = \"opengl\"\ninternal_resolution = \"display\"\n"));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(60, 60)) << run.output();
    const std::string out = run.output();
    EXPECT_TRUE(has_line(out, "tanvelisk: internal resolution Match display: 1080 px -> 5x requested")) << out;
    EXPECT_TRUE(has_line(out, "VELMORA_DISPLAY renderer=opengl requested_scale=5 *")) << out;
    ASSERT_TRUE(run.renderer_shot("renderer.png")) << run.output();
    const Image shot = load_png(run.dir() / "renderer.png");
    EXPECT_EQ(shot.width, 320 * 5);
    EXPECT_EQ(shot.height, 240 * 5);
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

// F6 turns scanlines on with the software renderer, which does not draw them: stdout says so
// once, however often the key is pressed; with OpenGL, which draws them, nothing is said.
TEST(VideoProgram, F6ScanlinesWithTheSoftwareRendererAreSaidOnce) {
    REQUIRE_WINDOW_TOOLS();
    const std::string notice =
        "tanvelisk: scanlines show with the OpenGL renderer only; the software picture is shown without them";
    struct Case {
        const char* renderer;
        size_t said;
    };
    for (const Case& c : {Case{"software", 1}, Case{"opengl", 0}}) {
        SCOPED_TRACE(c.renderer);
        XServer x;
        ASSERT_TRUE(x.running()) << "no X server on " << x.display();
        ProgramRun run(std::string("video-f6-") + c.renderer,
                       window_options(x, c.renderer, std::string("[video]\nrenderer = \"") + c.renderer + "\"\n"));
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(run.wait_frame(60, 60)) << run.output();
        const std::string window = x.wait_window();
        ASSERT_FALSE(window.empty()) << "the program's window never appeared\n" << run.output();
        EXPECT_EQ(occurrences(run.output(), notice), 0u) << "said before the key";
        // On, off and on again.
        for (int press = 0; press < 3; ++press) {
            ASSERT_TRUE(x.key(window, "F6"));
            const int64_t before = run.frame();
            ASSERT_TRUE(run.wait_frame(before + 10, 30)) << run.output();
        }
        EXPECT_EQ(occurrences(run.output(), notice), c.said) << run.output();
        ASSERT_TRUE(run.quit());
        EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    }
}
