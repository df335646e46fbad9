// The program as a child process on SDL's offscreen driver, run into the guest with its own
// BIOS and ended by SIGTERM once it announced its display: each renderer choice prints its
// display line and the run ends through its normal end with status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_testlib.h"
#include "platform/spawn.h"

namespace {

struct Case {
    std::vector<std::string> args;
    const char* line;   // the line awaited before the stop signal is sent
};

TEST(PresentProgram, EachRendererAnnouncesItsDisplayAndEndsCleanlyOnSigterm) {
    const std::filesystem::path exe = game_executable();
    ASSERT_TRUE(std::filesystem::exists(exe)) << "build the program first: " << exe;
    const std::string bios = (exe.parent_path() / "bios" / "openbios.bin").string();
    const Case cases[] = {
        {{"--renderer", "opengl"}, "VELMORA_DISPLAY renderer=opengl requested_scale=1 effective_scale=1 drawable="},
        {{"--renderer", "software"}, "VELMORA_DISPLAY renderer=0 requested_scale=1"},
        {{"--headless-opengl"},
         "tanvelisk: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<std::string> argv{exe.string(), "--bios", bios};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SpawnOptions options;
        options.cwd = dir.path.string();
        options.env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
        options.merge_stderr = true;
        options.timeout_seconds = 120;
        const std::string line = c.line;
        options.stop_when = [line](const std::string& output) { return output.find(line) != std::string::npos; };
        const SpawnResult r = platform_spawn(argv, options);
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out) << c.args[0];
        // An early stop before the guest runs is a fault of start-up, never a reason to skip.
        EXPECT_EQ(r.output.find("start-up stops here"), std::string::npos) << c.args[0] << "\n" << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.args[0] << "\n" << r.output;
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.output;
    }
}

}  // namespace
