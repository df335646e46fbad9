// What a crash tells the player: a fault signal ends the run by that signal, a line on stderr
// says the program crashed and names the full path of the report it wrote, and a signal sent by
// another process is told and reported as such, not as a memory access.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

TEST(FrontCrash, ASentFaultSignalIsToldWithTheReportPath) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    struct Case {
        const char* name;
        int signal;
    };
    const Case cases[] = {{"front-crash-segv", SIGSEGV}, {"front-crash-bus", SIGBUS}};
    for (const Case& c : cases) {
        ProgramOptions o;
        o.args = {"--headless", "--bios", program_rom().string(), "--memcard-dir", "cards"};
        ProgramRun run(c.name, o);
        ASSERT_TRUE(run.started()) << c.name;
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(run.wait_frame(10)) << c.name;
        ASSERT_GT(run.pid(), 0);
        ASSERT_EQ(::kill(run.pid(), c.signal), 0);
        const ProgramExit e = run.wait_exit();
        EXPECT_FALSE(e.timed_out) << c.name;
        EXPECT_EQ(e.status, -1) << c.name << ": the signal ends the process\n" << run.output();
        const fs::path report = fs::canonical(run.dir()) / "psx_last_run_report.json";
        EXPECT_TRUE(has_line(run.output(), "tanvelisk: the program crashed (signal " + std::to_string(c.signal) +
                                               " sent by another process); crash report written to " +
                                               report.string()))
            << c.name << "\n" << run.output();
        const std::string text = read_file(report);
        EXPECT_NE(text.find("\"access\": \"?\""), std::string::npos) << c.name << ": " << text.substr(0, 600);
        EXPECT_NE(text.find("\"fault_addr\": \"0x0000000000000000\""), std::string::npos) << c.name;
        EXPECT_EQ(text.find("\"access\": \"read\""), std::string::npos) << c.name;
    }
}

}  // namespace
