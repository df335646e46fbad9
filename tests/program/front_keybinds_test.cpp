// The keyboard bindings as a player meets them: the first windowed run writes keybinds.ini
// beside the program with the default map, and a later run reads the file back, so a binding
// edited by hand survives the restart (the file is neither replaced nor reset).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

ProgramOptions windowed_rom_run() {
    ProgramOptions o;
    o.args = {"--hidden-window", "--renderer", "software", "--bios", program_rom().string(), "--memcard-dir", "cards"};
    return o;
}

// Starts the program, lets it run a few frames and quits; the run's output.
std::string run_and_quit(ProgramRun& run) {
    EXPECT_TRUE(run.started());
    EXPECT_TRUE(run.wait_ready()) << run.output();
    EXPECT_TRUE(run.wait_frame(5));
    EXPECT_TRUE(run.quit());
    const ProgramExit e = run.wait_exit();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0) << run.output();
    return run.output();
}

TEST(FrontKeybinds, FirstRunWritesTheDefaultsBesideTheProgram) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    ProgramRun run("front-keybinds-first", windowed_rom_run());
    const std::string out = run_and_quit(run);
    const fs::path ini = run.dir() / "keybinds.ini";
    ASSERT_TRUE(fs::is_regular_file(ini)) << out;
    const std::string text = read_file(ini);
    EXPECT_NE(text.find("[player1]"), std::string::npos) << text;
    EXPECT_NE(text.find("[player5]"), std::string::npos) << text;
    EXPECT_TRUE(has_line(text, "cross     = X")) << text;
    EXPECT_TRUE(has_line(out, "[Keybinds] Wrote " + ini.string())) << out;
}

TEST(FrontKeybinds, AnEditedBindingSurvivesTheRestart) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    ProgramRun first("front-keybinds-restart", windowed_rom_run());
    run_and_quit(first);
    const fs::path ini = first.dir() / "keybinds.ini";
    ASSERT_TRUE(fs::is_regular_file(ini));

    // The player rebinds Cross to K and starts again from the same folder.
    std::string text = read_file(ini);
    const size_t at = text.find("cross     = X\n");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 14, "cross     = K\n");
    {
        std::ofstream(ini, std::ios::binary) << text;
    }
    ProgramOptions o = windowed_rom_run();
    o.files = {{ini, "keybinds.ini"}};
    ProgramRun second("front-keybinds-restart-2", o);
    const std::string out = run_and_quit(second);
    EXPECT_FALSE(has_line(out, "[Keybinds] Wrote *")) << "an existing file is read, not rewritten:\n" << out;
    EXPECT_TRUE(has_line(read_file(second.dir() / "keybinds.ini"), "cross     = K"));
}

}  // namespace
