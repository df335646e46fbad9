// What the program says about itself, checked in the real executable on the demo disc: the
// netplay start failure names why (no netplay library in this build). Until the build makes the
// demo disc these tests are skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

#define REQUIRE_DEMO_DISC()                                                                 \
    do {                                                                                    \
        ASSERT_TRUE(fs::exists(program_path())) << "build the program first";              \
        if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR; \
    } while (0)

std::vector<std::string> demo_args(std::vector<std::string> front) {
    front.insert(front.end(), {"--bios", program_rom().string(), "--disc", demo_file("demo.cue").string(),
                               "--memcard-dir", "cards"});
    return front;
}

// A --netplay launch gets as far as the session start, which this build cannot make: the
// failure line carries the netplay front's own text and the configuration, and the exit is 1.
TEST(DiagProgram, NetplayStartFailureNamesTheMissingNetplayLibrary) {
    REQUIRE_DEMO_DISC();
    ProgramOptions o;
    o.debug_server = false;
    o.args = demo_args({"--headless", "--renderer", "software", "--netplay", "--net-bind", "0.0.0.0:7000",
                        "--net-peer", "127.0.0.1:7001"});
    ProgramRun run("diag-netplay", o);
    ASSERT_TRUE(run.started());
    const ProgramExit e = run.wait_exit(30);
    ASSERT_TRUE(e.exited) << run.output();
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(has_line(run.output(),
                         "tanvelisk: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built "
                         "without the netplay library. (slot=0 bind=0.0.0.0:7000 peer=127.0.0.1:7001)"))
        << run.output();
    EXPECT_EQ(run.output().find("not available in this build"), std::string::npos) << run.output();
}

}   // namespace
