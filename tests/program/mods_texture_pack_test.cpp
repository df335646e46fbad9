// Texture packs named by the environment in the program a player runs. The window's bring-up
// opens the pack; a headless run has none and says once that the variable is not used, then
// runs the game as without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

TEST(ModsProgram, HeadlessRunSaysTheEnvironmentsTexturePackIsNotUsed) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    ProgramOptions o;
    o.args = {"--headless", "--bios", program_rom().string(), "--disc", demo_file("demo.cue").string(),
              "--memcard-dir", "cards"};
    o.env = {"PS1_VELMORA_HD_TEXTURE_ROOT=pack", "PS1_VELMORA_HD_DUMP=1"};
    ProgramRun run("texpack-headless", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(120)) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: PS1_VELMORA_HD_TEXTURE_ROOT is not used in a headless run"))
        << run.output();
    EXPECT_FALSE(fs::exists(run.dir() / "pack")) << "no pack folder is made for a run that does not open it";
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

}  // namespace
