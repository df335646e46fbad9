// disc.cfg and bios.cfg: one remembered path per file, relative inside the base directory.
#include "app/startup/path_cfg.h"

#include "app/startup/startup.h"
#include "app/app_testlib.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fs = std::filesystem;

namespace {

TEST(PathCfg, StoredLinesReadBackAsAbsolutePaths) {
    ScratchDir dir;
    const fs::path base = dir.path / "base";
    fs::create_directories(base);
    struct Case { std::string bytes; fs::path expect; };
    const Case cases[] = {
        {"bios/scph1001.bin\r\n", base / "bios/scph1001.bin"},   // relative, CR LF
        {"/elsewhere/x.bin\nsecond line\n", "/elsewhere/x.bin"},  // only the first line counts
        {"/e/y.bin\r\r\n", "/e/y.bin"},
        {"\r\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        write_file(base / "bios.cfg", c.bytes);
        EXPECT_EQ(read_path_cfg_in(base, "bios.cfg"), c.expect) << c.bytes;
    }
    EXPECT_EQ(read_path_cfg_in(base, "disc.cfg"), fs::path());   // missing
}

TEST(PathCfg, ChosenPathsAreStoredRelativeInsideTheBaseAndAbsoluteOutside) {
    ScratchDir dir;
    const fs::path base = dir.path / "base";
    fs::create_directories(base);
    struct Case { fs::path chosen; std::string stored; };
    const Case cases[] = {
        {base / "discs" / "Game (Disc 1).cue", "discs/Game (Disc 1).cue\n"},
        {dir.path / "outside" / "game.bin", (dir.path / "outside" / "game.bin").string() + "\n"},
        {base / "odd\\name.bin", "odd/name.bin\n"},
    };
    for (const Case& c : cases) {
        write_path_cfg_in(base, "disc.cfg", c.chosen);
        EXPECT_EQ(read_file(base / "disc.cfg"), c.stored) << c.chosen;
    }
    write_path_cfg_in(base, "disc.cfg", base / "discs" / "a.cue");
    EXPECT_EQ(read_path_cfg_in(base, "disc.cfg"), base / "discs" / "a.cue");
    // A folder that cannot take the file: nothing is written and nothing reported.
    write_path_cfg_in(dir.path / "no such folder", "disc.cfg", base / "x.cue");
    EXPECT_FALSE(fs::exists(dir.path / "no such folder"));
}

TEST(PathCfg, HeadlessPromptPrintsTheHintAndAnswersFalse) {
    main_static_init();
    for (int mode = 0; mode < 2; ++mode) {
        headless = mode == 0;
        hidden_window = mode == 1;
        std::string out = "unchanged";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(prompt_open_file("Pick one", "PlayStation BIOS (*.bin)", out, "--bios"));
        std::fflush(stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tanvelisk: headless \xE2\x80\x94 cannot prompt for 'Pick one'.\n"
                  "  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n");
        EXPECT_EQ(out, "unchanged");
    }
    main_static_init();
}

}  // namespace
