// Image fit as the launcher's display settings save it (fill and aspect in velmora-port.ini), in
// the real executable's OpenGL window on the demo disc: the presenter's image rectangle in a
// 16:9 window. "Original proportions" keeps the picture's own 4:3 shape with bars at the sides;
// "Fit 16:9" and "Fit 21:9" present at the chosen presentation ratio (the game camera is not
// changed, so a 4:3 picture is widened to it); Fill Screen covers the whole window, and is what
// a launcher file without a fill key gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

// The image rectangle of the last present line of the output; false when there is none.
bool last_image_rect(const std::string& out, int rect[4], std::string* line_out) {
    bool found = false;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        int r[4];
        const size_t p = line.find("image_rect=");
        if (line.rfind("VELMORA_PRESENT ", 0) == 0 && p != std::string::npos &&
            std::sscanf(line.c_str() + p, "image_rect=%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) == 4) {
            for (int i = 0; i < 4; ++i) rect[i] = r[i];
            *line_out = line;
            found = true;
        }
        at = end + 1;
    }
    return found;
}

}  // namespace

TEST(VideoProgram, ImageFitGivesTheChosenProportionsInAWideWindow) {
    if (!demo_disc_built()) GTEST_SKIP() << "the build did not make the demo disc";
    struct Case {
        const char* name;
        const char* port_ini;   // what the Image fit box saves
        int x, y, w, h;         // in a 960x540 window, origin bottom-left
    };
    static const Case cases[] = {
        {"original", "fill=0\naspect=native\n", 120, 0, 720, 540},   // 4:3, bars left and right
        {"fit-16-9", "fill=0\naspect=16:9\n", 0, 0, 960, 540},
        {"fit-21-9", "fill=0\naspect=21:9\n", 0, 64, 960, 411},      // 21:9 band, bars above and below
        {"fill", "fill=1\naspect=native\n", 0, 0, 960, 540},
        {"default", "", 0, 0, 960, 540},                              // no fill key: Fill Screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions o;
        o.args = {"--hidden-window", "--renderer", "opengl", "--bios", program_rom().string(),
                  "--disc", demo_file("demo.cue").string(), "--memcard-dir", "cards"};
        o.settings_toml = "[video]\nrenderer = \"opengl\"\naspect_ratio = \"4:3\"\n";
        o.env = {"PS1_VELMORA_WINDOW_WIDTH=960", "PS1_VELMORA_WINDOW_HEIGHT=540"};
        const std::string run_name = std::string("video-fit-") + c.name;
        const fs::path ini = output_dir() / (run_name + ".velmora-port.ini");
        std::ofstream(ini) << c.port_ini;
        o.files.push_back({ini, "velmora-port.ini"});
        ProgramRun run(run_name, o);
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(run.wait_frame(120)) << run.output();
        ASSERT_TRUE(run.quit());
        EXPECT_EQ(run.wait_exit().status, 0) << run.output();
        const std::string out = run.output();
        int r[4] = {};
        std::string line;
        ASSERT_TRUE(last_image_rect(out, r, &line)) << out;
        EXPECT_NE(line.find("drawable=960x540"), std::string::npos) << line;
        EXPECT_EQ(r[0], c.x) << line;
        EXPECT_EQ(r[1], c.y) << line;
        EXPECT_EQ(r[2], c.w) << line;
        EXPECT_EQ(r[3], c.h) << line;
    }
}
