// Ending a run while the render thread and the present thread run: the debug server's quit
// takes the same shutdown as the end of the run loop, so both threads are stopped before the
// process exits (a thread left running ends the process with std::terminate instead of 0).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

TEST(FrontThreadsExit, AQuitWithTheRenderAndPresentThreadsOnEndsWithStatusZero) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc";
    ProgramOptions o;
    o.args = {"--hidden-window", "--renderer", "opengl", "--bios", program_rom().string(), "--disc",
              demo_file("demo.cue").string(), "--memcard-dir", "cards"};
    o.env = {"PSX_RENDER_THREAD=1", "PSX_PRESENT_THREAD=1"};
    ProgramRun run("threads-exit", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(60)) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: render thread on (OpenGL, <n> frame(s) in flight)")) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: present thread on (<n> slots)")) << run.output();
    ASSERT_TRUE(run.quit());
    const ProgramExit exit = run.wait_exit();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk runtime: execution completed, PC=0x<x>")) << run.output();
    EXPECT_EQ(run.output().find("terminate called"), std::string::npos) << run.output();
    EXPECT_TRUE(fs::exists(run.dir() / "psx_cps_exit_trace.json") ||
                fs::exists(program_path().parent_path() / "psx_cps_exit_trace.json"));
}
