// The OpenGL renderer on a machine without a GPU: when the context names one of Mesa's CPU
// rasterisers (the test machines run llvmpipe), the program tells the player once that the
// software renderer is the faster choice; the software renderer itself says nothing of the kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

const char* const kHint = "tanvelisk: OpenGL runs on a software rasteriser (*); --renderer software is faster here";

TEST(FrontRenderer, OpenGlOnASoftwareRasteriserSuggestsTheSoftwareRenderer) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    struct Case {
        const char* name;
        std::vector<std::string> mode;
        bool hint;
    };
    const Case cases[] = {
        {"front-renderer-opengl", {"--headless-opengl", "--renderer", "opengl"}, true},
        {"front-renderer-software", {"--hidden-window", "--renderer", "software"}, false},
    };
    for (const Case& c : cases) {
        ProgramOptions o;
        o.args = c.mode;
        o.args.insert(o.args.end(), {"--bios", program_rom().string(), "--memcard-dir", "cards"});
        o.env = {"SDL_VIDEODRIVER=offscreen", "LIBGL_ALWAYS_SOFTWARE=1"};
        ProgramRun run(c.name, o);
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(run.wait_frame(10)) << run.output();
        ASSERT_TRUE(run.quit()) << c.name;
        EXPECT_EQ(run.wait_exit().status, 0) << c.name << "\n" << run.output();
        if (c.hint) {
            ASSERT_TRUE(has_line(run.output(), "tanvelisk: OpenGL context created (*)")) << run.output();
            EXPECT_TRUE(has_line(run.output(), kHint)) << c.name << "\n" << run.output();
        } else {
            EXPECT_FALSE(has_line(run.output(), kHint)) << c.name << "\n" << run.output();
        }
    }
}

}  // namespace
