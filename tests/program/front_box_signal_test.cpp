// A stop signal while a dialog is open: the box's own wait must not swallow it. The program
// runs in a real window (its own X server), F9 opens the diagnostics box (the guest is held
// while it is open), and SIGTERM or SIGINT
// then ends the run through the one shutdown, as the same signal does while the game runs:
// status 0, the closing line, the exit trace and the signal as the run's exit origin.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/spawn.h"
#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

// True when a top-level window titled name is on the X server. SDL's dialog names itself only
// in UTF-8 properties, which xdotool's search does not read; xwininfo lists them.
bool box_shown(const XServer& x, const std::string& name) {
    SpawnOptions o;
    o.env = {"DISPLAY=" + x.display()};
    o.timeout_seconds = 20;
    const SpawnResult r = platform_spawn({"xwininfo", "-root", "-children"}, o);
    return r.status == 0 && r.output.find("\"" + name + "\"") != std::string::npos;
}

bool wait_box(const XServer& x, const std::string& name, bool shown) {
    for (int i = 0; i < 50; ++i) {
        if (box_shown(x, name) == shown) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(FrontBoxSignal, AStopSignalWhileADialogIsOpenEndsTheRunThroughTheShutdown) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    if (!tool_on_path("Xvfb") || !tool_on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are installed by tools/setup.sh";
    struct Case {
        const char* name;
        int signal_number;
        const char* origin;
    };
    const Case cases[] = {{"box-sigterm", SIGTERM, "signal_sigterm"}, {"box-sigint", SIGINT, "signal_sigint"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XServer x;
        ASSERT_TRUE(x.running()) << "no X server on " << x.display();
        ProgramOptions o;
        o.args = {"--renderer", "software", "--bios", program_rom().string(), "--memcard-dir", "cards"};
        o.env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
        ProgramRun run(c.name, o);
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(run.wait_frame(30)) << run.output();
        const std::string window = x.wait_window();
        ASSERT_FALSE(window.empty()) << "the program's window never appeared\n" << run.output();

        ASSERT_TRUE(x.key(window, "F9"));
        const bool box = wait_box(x, "Quendalor", true);
        if (!box && run.output().find("cannot show the dialog") != std::string::npos)
            GTEST_SKIP() << "this X server cannot show SDL's dialogs (xfonts-base is installed by tools/setup.sh):\n"
                         << run.output();
        ASSERT_TRUE(box) << "the diagnostics box never opened\n" << run.output();

        ASSERT_GT(run.pid(), 0);
        ASSERT_EQ(kill(run.pid(), c.signal_number), 0);
        const ProgramExit e = run.wait_exit(20);
        EXPECT_TRUE(e.exited) << run.output();
        EXPECT_FALSE(e.timed_out) << "the signal was lost in the box's wait\n" << run.output();
        EXPECT_EQ(e.status, 0) << run.output();
        EXPECT_TRUE(has_line(run.output(), "tanvelisk runtime: execution completed, PC=0x<x>")) << run.output();
        EXPECT_NE(read_file(run.dir() / "psx_cps_exit_trace.json").find("\"final_pc\": \"0x"), std::string::npos);
        EXPECT_NE(read_file(run.dir() / "psx_last_run_report.json").find(std::string("\"exit_origin\": \"") + c.origin +
                                                                         "\""),
                  std::string::npos)
            << read_file(run.dir() / "psx_last_run_report.json");
        EXPECT_TRUE(wait_box(x, "Quendalor", false)) << "the box outlived the program";
    }
}

// A notice that start-up shows before the game runs (here: a disc image without a PS1 header,
// which the run then tries anyway) gives way to a stop signal too: start-up goes on, and the
// run stops at its first safe point through the same shutdown.
TEST(FrontBoxSignal, AStopSignalWhileAStartUpNoticeIsOpenEndsTheRunThroughTheShutdown) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    if (!tool_on_path("Xvfb") || !tool_on_path("xwininfo")) GTEST_SKIP() << "Xvfb and xwininfo are installed by tools/setup.sh";
    XServer x;
    ASSERT_TRUE(x.running()) << "no X server on " << x.display();
    const fs::path disc = output_dir() / "notice_zero_disc";
    fs::create_directories(disc);
    {
        std::ofstream bin(disc / "zero.bin", std::ios::binary);
        const std::string sector(2352, '\0');
        for (int i = 0; i < 300; ++i) bin << sector;
        std::ofstream(disc / "zero.cue") << "FILE \"zero.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    }
    ProgramOptions o;
    o.args = {"--renderer", "software", "--bios", program_rom().string(), "--disc", (disc / "zero.cue").string(),
              "--memcard-dir", "cards"};
    o.env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11"};
    o.debug_server = false;
    ProgramRun run("notice-sigterm", o);
    const bool box = wait_box(x, "Disc Image Warning", true);
    if (!box && run.output().find("cannot show the dialog") != std::string::npos)
        GTEST_SKIP() << "this X server cannot show SDL's dialogs (xfonts-base is installed by tools/setup.sh):\n"
                     << run.output();
    ASSERT_TRUE(box) << "the start-up notice never opened\n" << run.output();
    ASSERT_GT(run.pid(), 0);
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    const ProgramExit e = run.wait_exit(30);
    EXPECT_TRUE(e.exited) << run.output();
    EXPECT_FALSE(e.timed_out) << "the signal was lost in the notice's wait\n" << run.output();
    EXPECT_EQ(e.status, 0) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk runtime: execution completed, PC=0x<x>")) << run.output();
    EXPECT_NE(read_file(run.dir() / "psx_last_run_report.json").find("\"exit_origin\": \"signal_sigterm\""),
              std::string::npos)
        << read_file(run.dir() / "psx_last_run_report.json");
    EXPECT_TRUE(wait_box(x, "Disc Image Warning", false)) << "the notice outlived the program";
}

}  // namespace
