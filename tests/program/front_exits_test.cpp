// How a run ends as a player or a tool ends it: a quit that does not come back through the run
// loop's return (here the debug server's quit, the same path as a window close) still prints the
// run's closing line, writes the exit trace and leaves with status 0, windowed and headless.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

TEST(FrontExits, AQuitFromOutsideTheRunLoopEndsThroughTheOneShutdown) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    struct Case {
        const char* name;
        const char* mode;
    };
    const Case cases[] = {{"front-exits-headless", "--headless"}, {"front-exits-window", "--hidden-window"}};
    for (const Case& c : cases) {
        ProgramOptions o;
        o.args = {c.mode, "--renderer", "software", "--bios", program_rom().string(), "--memcard-dir", "cards"};
        ProgramRun run(c.name, o);
        ASSERT_TRUE(run.started()) << c.name;
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(run.wait_frame(10)) << c.name;
        ASSERT_TRUE(run.quit()) << c.name;
        const ProgramExit e = run.wait_exit();
        EXPECT_TRUE(e.exited) << c.name;
        EXPECT_EQ(e.status, 0) << c.name << "\n" << run.output();
        EXPECT_TRUE(has_line(run.output(), "tanvelisk runtime: execution completed, PC=0x<x>")) << c.name << "\n"
                                                                                              << run.output();
        const std::string trace = read_file(run.dir() / "psx_cps_exit_trace.json");
        EXPECT_NE(trace.find("\"final_pc\": \"0x"), std::string::npos) << c.name;
        EXPECT_NE(read_file(run.dir() / "psx_last_run_report.json").find("\"exit_origin\": \"tcp_quit\""),
                  std::string::npos)
            << c.name << ": " << read_file(run.dir() / "psx_last_run_report.json");
    }
}

}  // namespace
