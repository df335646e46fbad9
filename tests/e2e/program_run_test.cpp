// The real executable run as the player runs it, as a child process in a folder of its own:
// the build's own ROM end to end until a stop signal, and the start-up failures that end a run
// with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "program_testlib.h"
#include "platform/fs.h"
#include "platform/spawn.h"

namespace fs = std::filesystem;

namespace {

// The frame count the freeze watchdog's heartbeat file shows, -1 while there is none.
long heartbeat_frames(const fs::path& folder) {
    static const std::regex frame("\"frame_count\": ([0-9]+)");
    std::smatch m;
    const std::string text = read_all(folder / "psx_freeze_heartbeat.json");
    return std::regex_search(text, m, frame) ? std::stol(m[1]) : -1;
}

SpawnResult run(const fs::path& cwd, std::vector<std::string> args, std::vector<std::string> env = {},
                std::function<bool(const std::string&)> stop_when = nullptr) {
    args.insert(args.begin(), program().string());
    SpawnOptions o;
    o.cwd = cwd.string();
    o.env = std::move(env);
    o.merge_stderr = true;
    o.timeout_seconds = 120;
    o.stop_when = std::move(stop_when);
    return platform_spawn(args, o);
}

void expect_in_order(const std::string& text, const std::vector<std::string>& want) {
    size_t at = 0;
    for (const std::string& w : want) {
        const size_t found = text.find(w, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << w << "\n" << text;
        at = found + w.size();
    }
}

TEST(ProgramRun, TheDemoRomRunsUntilSigtermAndLeavesThroughTheNormalEnd) {
    ASSERT_TRUE(fs::exists(program())) << "build the program first: " << program();
    ScopedTempDir dir("program-run");
    const fs::path cards = dir.path() / "cards";
    const SpawnResult r = run(dir.path(), {"--headless", "--bios", own_rom().string(), "--memcard-dir", cards.string()},
                              {}, [&](const std::string&) { return heartbeat_frames(dir.path()) >= 30; });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.output;
    expect_in_order(r.output, {"tanvelisk: headless frontend enabled\n", "tanvelisk: bios_backend=",
                               "  bios_boot=LLE (real intro)  image=", "tanvelisk runtime: executing from PC=0xBFC00000\n",
                               "tanvelisk: thread scheduler = ", "tanvelisk runtime: execution completed, PC=0x",
                               "tanvelisk runtime: [slice diag] slice_fired="});

    // The exit trace: 40 stack entries, the last without a comma, and the file is whole.
    const std::string trace = read_all(dir.path() / "psx_cps_exit_trace.json");
    size_t entries = 0;
    for (size_t at = trace.find("{\"addr\":"); at != std::string::npos; at = trace.find("{\"addr\":", at + 1)) ++entries;
    EXPECT_EQ(entries, 40u) << trace;
    EXPECT_EQ(trace.substr(trace.size() - 6), "  ]\n}\n") << trace;
    EXPECT_NE(trace.find("\"final_pc\": \"0x"), std::string::npos);
    for (const char* card : {"card1.mcd", "card2.mcd"}) EXPECT_EQ(fs::file_size(cards / card), 131072u) << card;
    EXPECT_NE(read_all(dir.path() / "psx_last_run_report.json").find("\"exit_origin\": \"signal_sigterm\""),
              std::string::npos);
}

TEST(ProgramRun, StartUpFailuresEndWithStatus1AndTheirText) {
    ASSERT_TRUE(fs::exists(program())) << "build the program first: " << program();
    ScopedTempDir dir("program-fail");
    const std::string rom = own_rom().string();
    // A cue sheet whose only track file is missing: the disc is chosen but cannot be mounted.
    std::ofstream(dir / "game.cue") << "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"missing track", {"--headless", "--bios", rom, "--disc", dir / "game.cue"}, {}, {"Disc Could Not Be Mounted: "}},
        {"netplay without disc",
         {"--headless", "--bios", rom, "--netplay"},
         {},
         {"tanvelisk: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint "}},
        {"a window without a display", {"--bios", rom}, {"SDL_VIDEODRIVER=x11", "DISPLAY="}, {"SDL_Init failed: "}},
        {"hidden OpenGL without OpenGL",
         {"--headless-opengl", "--bios", rom},
         {"SDL_VIDEODRIVER=dummy"},
         {"tanvelisk: hidden OpenGL window failed: "}},
    };
    for (const Case& c : cases) {
        const SpawnResult r = run(dir.path(), c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        expect_in_order(r.output, c.want);
        EXPECT_EQ(r.output.find("executing from PC="), std::string::npos) << c.what;
        EXPECT_FALSE(fs::exists(dir.path() / "psx_cps_exit_trace.json")) << c.what;
    }

    // PSX_EXIT_HALT with a stop: the exit trace is written, then the fatal stop ends the run.
    const SpawnResult r = run(dir.path(), {"--headless", "--bios", rom}, {"PSX_EXIT_HALT=1"}, [](const std::string& out) {
        return out.find("tanvelisk: thread scheduler = ") != std::string::npos;
    });
    EXPECT_EQ(r.status, 1) << r.output;
    expect_in_order(r.output, {"FATAL: top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)"});
    EXPECT_EQ(r.output.find("execution completed"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "psx_cps_exit_trace.json"));
}

}  // namespace
