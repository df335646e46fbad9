// Translation tables in the program a player runs: a table put into the folder "translations"
// beside the program replaces the demo's HUD text, in a run from the disc alone (no game.toml)
// and in a run from a game.toml whose own folder ships no tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t EXE_HEADER = 0x800;
constexpr uint32_t LOAD_ADDRESS = 0x80010000;
const std::string HUD_TEXT = "HELLO FROM THE DEMO";

uint32_t hud_text_address() {
    const std::string exe = read_file(demo_file("demo_disc_root/DEMO.EXE"));
    const size_t at = exe.find(HUD_TEXT);
    return at == std::string::npos || at < EXE_HEADER ? 0 : LOAD_ADDRESS + uint32_t(at - EXE_HEADER);
}

// The HUD text in guest RAM once the game has drawn a few frames, up to its NUL.
std::string hud_text_after_start(ProgramRun& run, uint32_t at) {
    if (!demo_wait_for_game(run) || !run.wait_frame(run.frame() + 30)) return "(the game did not run)";
    const std::vector<uint8_t> b = run.read_ram(at, 32);
    std::string text(b.begin(), b.end());
    return text.substr(0, text.find('\0'));
}

TEST(ModsProgram, TranslationTableBesideTheProgramReplacesTheHudText) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    const fs::path table = demo_file("demo_xlate/demo_hud.toml");
    ASSERT_TRUE(fs::exists(table)) << table;
    const uint32_t at = hud_text_address();
    ASSERT_NE(at, 0u);

    struct Case {
        const char* name;
        bool game_toml;
    };
    for (const Case c : {Case{"xlate-disc-only", false}, Case{"xlate-game-toml", true}}) {
        ProgramOptions o;
        o.args = {"--headless"};
        if (c.game_toml) o.args.insert(o.args.end(), {"--game", demo_file("demo_game.toml").string()});
        o.args.insert(o.args.end(), {"--bios", program_rom().string(), "--disc", demo_file("demo.cue").string(),
                                     "--memcard-dir", "cards"});
        o.files = {{table, "translations/demo_hud.toml"}, {program_rom(), "bios/openbios.bin"}};
        ProgramRun run(c.name, o);
        ASSERT_TRUE(run.wait_ready()) << run.output();
        // The table's text goes into the string's place in the translation's own encoding
        // (Shift-JIS full-width, cut at the original's length): the HUD line is not the EXE's.
        const std::string hud = hud_text_after_start(run, at);
        EXPECT_NE(hud, "(the game did not run)") << c.name << "\n" << run.output();
        EXPECT_NE(hud, HUD_TEXT) << c.name << "\n" << run.output();
        EXPECT_TRUE(has_line(run.output(), "[xlate] loaded 1 entries * from 1 file(s) in " +
                                               (run.dir() / "translations").string() + " (lang=en apply=on)"))
            << c.name << "\n" << run.output();
        ASSERT_TRUE(run.quit());
        EXPECT_EQ(run.wait_exit().status, 0) << c.name;
    }
}

}  // namespace
