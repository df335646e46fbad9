// What the program says about a settings.toml it cannot use: each key it does not take is named
// on stderr with its file and value and the run goes on with the default; a file with a syntax
// error is set aside with a text that points at no launcher, and the run goes on too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

ProgramOptions rom_run(const std::string& settings) {
    ProgramOptions o;
    o.args = {"--headless", "--bios", program_rom().string(), "--memcard-dir", "cards"};
    o.settings_toml = settings;
    return o;
}

TEST(FrontSettings, BadValuesAreNamedAndTheRunGoesOnWithTheDefaults) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    ProgramRun run("front-settings-values",
                   rom_run("[video]\nrenderer = \"vulkan9\"\ninternal_resolution = \"huge\"\n"
                           "[audio]\nfrequency = 22050\n"));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(10)) << run.output();
    ASSERT_TRUE(run.quit());
    const ProgramExit e = run.wait_exit();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 0) << run.output();
    for (const char* line : {
             "tanvelisk: *settings.toml: [video] renderer = \"vulkan9\" ignored (not an accepted value); using the default",
             "tanvelisk: *settings.toml: [video] internal_resolution = \"huge\" ignored (not an accepted value); using the default",
             "tanvelisk: *settings.toml: [audio] frequency = 22050 ignored (not an accepted value); using the default",
         })
        EXPECT_TRUE(has_line(run.output(), line)) << line << "\n" << run.output();
}

TEST(FrontSettings, ASyntaxErrorSetsTheFileAsideWithoutNamingALauncher) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first: " << program_path();
    ProgramRun run("front-settings-syntax", rom_run("[video]\nrenderer = \"software\"\n[audio\n"));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(10)) << run.output();
    ASSERT_TRUE(run.quit());
    const ProgramExit e = run.wait_exit();
    EXPECT_EQ(e.status, 0) << run.output();
    EXPECT_TRUE(has_line(run.output(), "*settings.toml has a TOML syntax error, so ALL settings in it were ignored*"))
        << run.output();
    EXPECT_TRUE(has_line(run.output(), "*until then each run starts with the defaults.*")) << run.output();
    EXPECT_EQ(run.output().find("launcher"), std::string::npos) << run.output();
    EXPECT_TRUE(fs::exists(run.dir() / "settings.toml.bad"));
}

}  // namespace
