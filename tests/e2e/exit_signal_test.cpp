// A stop signal while the guest runs: the handler only records who asked; the guest stops at
// its next safe point and the program leaves through its normal end, whose exit-time report
// names the signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "diagnostics/crash_handlers.h"
#include "rom_demo_testlib.h"

namespace {

int signal_to_send = 0;

void send_at_frame_3(uint32_t frame) {
    // Handled on another thread, as a signal from outside may be.
    if (frame == 3) std::thread([] { std::raise(signal_to_send); }).join();
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ExitSignalDeathTest, StopSignalEndsTheRunThroughItsNormalEnd) {
    struct Case {
        int signal;
        const char* origin;
        bool before_run;   // sent during start-up: kept until the guest's first safe point
    };
    static const Case cases[] = {
        {SIGTERM, "signal_sigterm", false},
        {SIGINT, "signal_sigint", false},
        {SIGHUP, "console_close", false},        // the terminal closed
        {SIGQUIT, "console_ctrl_break", false},  // the terminal's break key
        {SIGTERM, "signal_sigterm", true},
    };
    for (const Case& c : cases) {
        ScopedTempDir dir("exit-signal");
        signal_to_send = c.signal;
        EXPECT_EXIT(
            {
                std::filesystem::current_path(dir.path());
                install_crash_handlers();
                rom_demo_power_on(false);
                if (c.before_run) std::raise(c.signal);
                const size_t frames = rom_demo_run(600, c.before_run ? nullptr : send_at_frame_3).size();
                if (frames >= 600) std::exit(5);   // the stop never came
                std::fprintf(stderr, "run ended after %zu frames\n", frames);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "run ended after")
            << c.origin;
        const std::string text = read_all(dir / "psx_last_run_report.json");
        EXPECT_NE(text.find(std::string("\"reason\": \"atexit\",\n  \"exit_origin\": \"") + c.origin + "\""),
                  std::string::npos)
            << c.origin << "\n"
            << text.substr(0, 200);
    }
}

}  // namespace
