// Game options kept between runs in the program a player runs: the demo's game_options.toml
// names the byte that holds its scene toggles (Cross flips the colours, Circle the extra cube),
// the options file in the memory-card folder carries the last run's value, and the game reads it
// back as its own, then keeps what the player changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSceneFlags = 0x800F0014;   // the status block's scene flags
const char kFile[] = "cards/TNVL-00001.options";

ProgramOptions demo_with_options(const std::string& saved, const fs::path& scratch) {
    ProgramOptions o;
    o.args = {"--headless", "--game",   demo_file("demo_game.toml").string(), "--bios", program_rom().string(),
              "--disc",     demo_file("demo.cue").string(), "--memcard-dir", "cards"};
    o.files.push_back({program_rom(), "bios/openbios.bin"});   // a run from a game.toml looks beside the program
    if (!saved.empty()) {
        const fs::path file = scratch / "saved.options";
        std::FILE* f = std::fopen(file.c_str(), "w");
        if (f) {
            std::fputs(saved.c_str(), f);
            std::fclose(f);
        }
        o.files.push_back({file, kFile});
    }
    return o;
}

// The scene flags the game shows a few frames into the scene.
uint32_t shown_flags(ProgramRun& run) {
    if (!demo_wait_for_game(run)) return 0xFFFFFFFF;
    run.wait_frame(run.frame() + 10);
    return run.read_u32(kSceneFlags);
}

TEST(GameOptionsProgram, SavedOptionsChangeWhatTheGameReads) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    ASSERT_TRUE(fs::exists(demo_file("game_options.toml"))) << "the demo's game_options.toml was not built";
    struct Case {
        const char* saved;
        uint32_t flags;
    };
    const Case cases[] = {
        {"", 0},                                    // no options file: the game's own start
        {"format_version=1\nscene_toggles=1\n", 1},  // the colours as the last run left them
        {"scene_toggles=3\n", 3},                   // both toggles
        {"scene_toggles=9\n", 0},                   // out of the declared range: refused
        {"format_version=2\nscene_toggles=1\n", 0},  // a newer file's values do not count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        ScopedTempDir scratch("game-options");
        ProgramRun run("game-options", demo_with_options(c.saved, scratch.path()));
        ASSERT_TRUE(run.wait_ready()) << run.output();
        EXPECT_EQ(shown_flags(run), c.flags) << run.output();
        EXPECT_TRUE(has_line(run.output(), "tanvelisk: game options persistence armed (1 field(s)) -> *")) << run.output();
        ASSERT_TRUE(run.quit());
        EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    }
}

// The saved value is the game's from its first read on: Cross flips it back in the same run, and
// the file holds the player's last choice at exit, for the next run to start from.
TEST(GameOptionsProgram, ThePlayersChangeHoldsAndIsSavedAtExit) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    ScopedTempDir scratch("game-options");
    ProgramRun run("game-options-change", demo_with_options("scene_toggles=1\n", scratch.path()));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_EQ(shown_flags(run), 1u) << run.output();
    ASSERT_TRUE(run.press(0xFFFF & ~0x4000u, 4));   // Cross
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(run.read_u32(kSceneFlags), 0u) << "the option is pinned to the saved value";
    ASSERT_TRUE(run.press(0xFFFF & ~0x2000u, 4));   // Circle
    ASSERT_TRUE(run.wait_frame(run.frame() + 10));
    EXPECT_EQ(run.read_u32(kSceneFlags), 2u);
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    const std::string saved = read_file(run.dir() / kFile);
    EXPECT_NE(saved.find("\nscene_toggles=2\n"), std::string::npos) << saved;
}

}  // namespace
