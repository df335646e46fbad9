/*
 * Checks the basic helpers behind the configuration loaders: hexadecimal fields, the stem of an
 * executable name and the search for the project root. The first two are tested as tables of text
 * and result. The root tests build folder trees with markers in a scratch directory and ask from a
 * game.toml path, a file that is not created.
 */
#include "runtime/config/config_value.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include "config_testlib.h"

namespace fs = std::filesystem;

// Conversion stops at the first character that is no hexadecimal digit, so "12g4" gives 0x12, and
// "0xg" gives 0 from its leading zero. A minus sign negates modulo 2^32: "-1" becomes 0xFFFFFFFF.
TEST(ConfigHexField, ConvertsLikeStrtoulWith32BitUnsignedLong) {
    struct Case { const char* text; uint32_t expect; };
    static const Case cases[] = {
        {"0x1F800000", 0x1F800000}, {"1f800000", 0x1F800000}, {" 0X10", 0x10},
        {"\t\n80010000", 0x80010000}, {"0x80010000 trailing", 0x80010000}, {"+ff", 0xFF},
        {"-1", 0xFFFFFFFF}, {"-0x10", 0xFFFFFFF0}, {"FFFFFFFF", 0xFFFFFFFF},
        {"0x", 0}, {"0xg", 0}, {"00000000000000001", 1}, {"12g4", 0x12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config_hex_field(c.text, "f"), c.expect) << "text '" << c.text << "'";
    }
}

// Without a single digit there is no conversion. The range is judged on the magnitude before the
// sign: 100000000 is 2^32, one above the limit, with or without a minus.
TEST(ConfigHexField, RefusesWithTheFieldNameTextAndReport) {
    struct Case { const char* field; const char* text; const char* message; };
    static const Case cases[] = {
        {"game.entry_pc", "main",
         "config field 'game.entry_pc': expected hex string, got 'main' (stoul: no conversion)"},
        {"game.disc_crc", "", "config field 'game.disc_crc': expected hex string, got '' (stoul: no conversion)"},
        {"x", "   ", "config field 'x': expected hex string, got '   ' (stoul: no conversion)"},
        {"x", "-", "config field 'x': expected hex string, got '-' (stoul: no conversion)"},
        {"x", "100000000", "config field 'x': expected hex string, got '100000000' (stoul: out of range)"},
        {"x", "-100000000", "config field 'x': expected hex string, got '-100000000' (stoul: out of range)"},
        {"x", "0x1234567890", "config field 'x': expected hex string, got '0x1234567890' (stoul: out of range)"},
    };
    for (const Case& c : cases) {
        try {
            config_hex_field(c.text, c.field);
            // Recorded without a throw, so the handler below does not see it and the next row
            // still runs.
            ADD_FAILURE() << "no throw for '" << c.text << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(StripBinExeExtension, StripsOnlyTheTwoExtensionsInAnyCase) {
    struct Case { const char* in; const char* out; };
    static const Case cases[] = {
        {"GAME.EXE", "GAME"}, {"main.bin", "main"}, {"Main.BiN", "Main"}, {".exe", ""}, {"exe", "exe"},
        {"main.elf", "main.elf"}, {"x.bin.txt", "x.bin.txt"}, {"", ""}, {"SLUS_000.01", "SLUS_000.01"},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_bin_exe_extension(c.in), c.out) << c.in;
}

TEST(FindProjectRoot, LicenceMarkerInTheStartDirectoryWins) {
    ScratchDir tmp;
    // Both this folder and its parent get a .git, so the answer has to come from the nearest
    // folder.
    const fs::path proj = tmp.path / "outer" / "proj";
    fs::create_directories(proj / "licenses");
    fs::create_directories(proj / ".git");
    fs::create_directories(tmp.path / "outer" / ".git");
    write_text_file(proj / "licenses" / "tanvelisk-LICENSE", "x");
    EXPECT_EQ(find_project_root(proj / "game.toml"), proj);
    // A licence marker one level up is not looked for: the .git beside the file answers.
    const fs::path sub = proj / "sub";
    fs::create_directories(sub / ".git");
    EXPECT_EQ(find_project_root(sub / "game.toml"), sub);
}

TEST(FindProjectRoot, WalksUpToEightDirectoriesForRepositoryMarkers) {
    ScratchDir tmp;
    fs::path deep = tmp.path;
    // Builds d0/d1/.../d8. With d8 as level 1, the eighth and last level searched is d1.
    for (int i = 0; i < 9; ++i) deep /= "d" + std::to_string(i);
    fs::create_directories(deep);
    // .git nine levels up from the start (the start is level 1): never reached.
    fs::create_directories(tmp.path / ".git");
    // With no marker in reach the answer is the folder of the file itself.
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);

    // CMakeLists.txt eight levels up counting the start: found.
    fs::path eighth = deep;
    // Seven steps up from d8 lead to d1.
    for (int i = 0; i < 7; ++i) eighth = eighth.parent_path();
    write_text_file(eighth / "CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), eighth);

    // A nearer .gitignore file wins; any entry type counts.
    fs::create_directories(deep.parent_path() / ".gitignore");
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep.parent_path());
}

TEST(FindProjectRoot, RelativePathIsMadeAbsolute) {
    ScratchDir tmp;
    const fs::path saved = fs::current_path();
    fs::create_directories(tmp.path / "a" / "b");
    write_text_file(tmp.path / "a" / "CMakeLists.txt", "");
    fs::current_path(tmp.path / "a");
    const fs::path root = find_project_root("b/game.toml");
    // Restored before the checks, since the current folder is shared by the whole process.
    fs::current_path(saved);
    EXPECT_TRUE(root.is_absolute());
    // The system's temporary folder may be reached through a symbolic link, so both sides are
    // resolved before they are compared.
    EXPECT_EQ(fs::weakly_canonical(root), fs::weakly_canonical(tmp.path / "a"));
}

TEST(FindProjectRoot, StatusErrorOtherThanMissingPropagates) {
    ScratchDir tmp;
    // A marker that is a symbolic link loop cannot be stat'ed: that is not "absent".
    fs::create_directory_symlink(tmp.path / ".git", tmp.path / ".git");
    EXPECT_THROW(find_project_root(tmp.path / "game.toml"), fs::filesystem_error);
    // A dangling link counts as absent, since the query follows links.
    const fs::path sub = tmp.path / "sub";
    fs::create_directories(sub);
    fs::create_symlink(sub / "nowhere", sub / ".gitignore");
    // The marker in sub ends the search there; one level further up the looping .git would throw.
    write_text_file(sub / "CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(sub / "game.toml"), sub);
}
