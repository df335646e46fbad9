/*
 * Checks how start-up turns names into paths: which folder is the base, how a config file is
 * searched for, how stored paths are read and how a BIOS image is found under another name.
 * base_dir_from gets its sources as arguments, so its fallbacks can be tried one by one; the
 * functions that take a program path start from the real folder of the test executable, so their
 * tests depend on where the build puts it. Files are laid out in scratch folders, and the current
 * folder is switched where a relative name is involved.
 */
#include "app/startup/base_dir.h"

#include "app/app_testlib.h"
#include "platform/fs.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The first source that is neither null nor empty wins. The executable's folder is used as it is,
// while the AppImage and the program path name files, so their parent folder is taken:
// /apps/x.AppImage gives /apps.
TEST(BaseDir, ExecutableFolderThenAppImageThenProgramPathThenDot) {
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    struct Case { std::string exe_dir; const char* appimage; const char* program; fs::path expect; };
    const Case cases[] = {
        {"/opt/game", "/apps/x.AppImage", "/usr/bin/prog", "/opt/game"},
        {"", "/apps/x.AppImage", "/usr/bin/prog", "/apps"},
        {"", "", "/usr/bin/prog", "/usr/bin"},
        {"", nullptr, "bin/prog", dir.path / "bin"},         // made absolute against the cwd
        {"", nullptr, "", "."},
        {"", nullptr, nullptr, "."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base_dir_from(c.exe_dir, c.appimage, c.program), c.expect) << c.exe_dir << " " << c.program;
    // In a running program the first source is always there.
    EXPECT_EQ(base_dir_resolve("ignored"), fs::path(fs_executable_dir()));
}

// The result is the folder that holds the name, not the path of the name itself: from a/b/c,
// "sub/dir" gives a/b. A name of several parts is looked up as a whole at each level.
TEST(BaseDir, AncestorSearchWalksUpToTheRoot) {
    ScratchDir dir;
    fs::create_directories(dir.path / "a/b/c");
    write_file(dir.path / "a/game.toml", "");
    fs::create_directories(dir.path / "a/b/sub/dir");
    EXPECT_EQ(find_ancestor_containing(dir.path / "a/b/c", "game.toml"), dir.path / "a");
    EXPECT_EQ(find_ancestor_containing(dir.path / "a/b/c", "sub/dir"), dir.path / "a/b");   // folders count
    EXPECT_EQ(find_ancestor_containing(dir.path / "a/game.toml", "game.toml"), dir.path / "a");  // a file: its folder
    // The walk leaves the scratch folder and goes on to the real root, so the name has to be one
    // that exists nowhere on the way.
    EXPECT_EQ(find_ancestor_containing(dir.path / "a/b/c", "tanvelisk_no_such_file_anywhere.toml"), fs::path());
}

// A result is the full path of something that exists; otherwise it is empty. An absolute name is
// tested only where it points, and an empty or null name finds nothing.
TEST(BaseDir, ConfigPathPrefersTheCurrentFolder) {
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    write_file(dir.path / "my game.toml", "");
    EXPECT_EQ(resolve_config_path("my game.toml", "x"), dir.path / "my game.toml");
    EXPECT_EQ(resolve_config_path((dir.path / "my game.toml").c_str(), "x"), dir.path / "my game.toml");
    EXPECT_EQ(resolve_config_path((dir.path / "missing.toml").c_str(), "x"), fs::path());   // absolute: no search
    EXPECT_EQ(resolve_config_path("tanvelisk_no_such_file_anywhere.toml", "x"), fs::path());
    EXPECT_EQ(resolve_config_path("", "x"), fs::path());
    EXPECT_EQ(resolve_config_path(nullptr, "x"), fs::path());
}

TEST(BaseDir, ConfigPathFallsBackToTheExecutableFolderAndItsAncestors) {
    // The tests folder lies in the build folder: a name that exists only in the build folder is
    // found through the ancestor walk from the executable's folder, whatever the cwd.
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    fs::path exe_dir = fs_executable_dir();
    EXPECT_EQ(resolve_config_path("CMakeCache.txt", "x"), exe_dir.parent_path() / "CMakeCache.txt");
    // Traced: the folder does not contain an entry of its own name, its parent does, and parent
    // plus name is the folder again.
    EXPECT_EQ(resolve_config_path(fs::path(exe_dir).filename().c_str(), "x"), exe_dir);   // a folder counts
}

// Nothing is created here, so existence plays no part, unlike in the config search. An empty
// stored path stays empty and does not turn into the base folder.
TEST(BaseDir, StoredPathsResolveAgainstTheBaseFolder) {
    fs::path base = fs_executable_dir();
    EXPECT_EQ(resolve_stored_path("x", ""), fs::path());
    EXPECT_EQ(resolve_stored_path("x", "discs/a.cue"), base / "discs/a.cue");
    EXPECT_EQ(resolve_stored_path("x", "/abs/a.cue"), fs::path("/abs/a.cue"));
    EXPECT_EQ(path_cfg_file("x", "disc.cfg"), base / "disc.cfg");
}

// The key is the file name without its extension, from behind the last hyphen, in upper case:
// a-b-scph5501.bin gives SCPH5501. Without a hyphen the whole name is the key, so SCPH1001 and
// 1001 are different keys.
TEST(BiosName, KeysAndMatches) {
    struct KeyCase { const char* path; const char* key; };
    const KeyCase keys[] = {
        {"scph-1001.bin", "1001"}, {"PSX-1001.ROM", "1001"}, {"SCPH1001.BIN", "SCPH1001"},
        {"bios/a-b-scph5501.bin", "SCPH5501"}, {"noext", "NOEXT"}, {"dir.d/trail-.bin", ""},
    };
    for (const KeyCase& c : keys) EXPECT_EQ(bios_name_key(c.path), c.key) << c.path;

    struct MatchCase { const char* path; const char* key; bool match; };
    // A match needs an equal key and the last extension .bin or .rom in any case, so
    // scph-1001.bin.txt fails. An empty key matches nothing, not even trail-.bin, whose own key is
    // empty.
    const MatchCase matches[] = {
        {"psx-1001.ROM", "1001", true}, {"scph-1001.BiN", "1001", true}, {"scph-1001.img", "1001", false},
        {"scph-1001", "1001", false}, {"scph-1001.bin.txt", "1001", false}, {"1001.bin", "1001", true},
        {"scph-1001.bin", "", false}, {"trail-.bin", "", false}, {"SCPH1001.BIN", "1001", false},
    };
    for (const MatchCase& c : matches) EXPECT_EQ(bios_name_matches(c.path, c.key), c.match) << c.path << " " << c.key;
}

TEST(BiosName, AliasesAreFoundBesideTheNameOrInItsBiosFolder) {
    ScratchDir dir;
    const fs::path d = dir.path;
    write_file(d / "psx-1001.ROM", "");
    fs::create_directories(d / "bios");
    write_file(d / "bios/SCPH-5501.bin", "");
    fs::create_directories(d / "scph-7001.bin");   // a folder never matches
    write_file(d / "scph-9001.txt", "");           // nor a foreign extension

    // Traced: x-5501.bin does not exist, its key is 5501, no file beside it fits, and
    // bios/SCPH-5501.bin does. When nothing fits, the name comes back unchanged, so a result need
    // not exist.
    struct Case { fs::path name; fs::path expect; };
    const Case cases[] = {
        {d / "SCPH-1001.BIN", d / "psx-1001.ROM"},
        {d / "psx-1001.ROM", d / "psx-1001.ROM"},             // exists: itself
        {d / "SCPH1001.BIN", d / "SCPH1001.BIN"},             // key SCPH1001 matches no file
        {d / "x-5501.bin", d / "bios/SCPH-5501.bin"},
        {d / "any-7001.bin", d / "any-7001.bin"},
        {d / "any-9001.bin", d / "any-9001.bin"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(find_bios_image_alias(c.name), c.expect) << c.name;
    // A missing or empty folder gives an empty path instead of an exception.
    EXPECT_EQ(find_bios_in_directory("1001", d / "nope"), fs::path());
    EXPECT_EQ(find_bios_in_directory("1001", ""), fs::path());
}

// The name itself comes first, then an alias of it, then the search from the base folder. A name
// that none of these finds is returned as it was given, where resolve_config_path would return an
// empty path; a caller has to test the result itself.
TEST(BiosName, ResolveOrder) {
    ScratchDir dir;
    ScopedCwd cwd(dir.path);
    write_file(dir.path / "scph-1001.bin", "");
    fs::create_directories(dir.path / "b");
    write_file(dir.path / "b/psx-5502.rom", "");
    EXPECT_EQ(resolve_bios_path("scph-1001.bin", "x"), dir.path / "scph-1001.bin");            // exists
    EXPECT_EQ(resolve_bios_path("b/SCPH-5502.BIN", "x"), dir.path / "b/psx-5502.rom");         // alias
    EXPECT_EQ(resolve_bios_path("/nonexistent/SCPH-1.BIN", "x"), fs::path("/nonexistent/SCPH-1.BIN"));
    EXPECT_EQ(resolve_bios_path("tanvelisk-none/NOPE-4242.BIN", "x"), fs::path("tanvelisk-none/NOPE-4242.BIN"));
    EXPECT_EQ(resolve_bios_path("", "x"), fs::path());
    // A name found beside the build folder through the base folder's ancestors.
    fs::path exe_dir = fs_executable_dir();
    EXPECT_EQ(resolve_bios_path("CMakeCache.txt", "x"), exe_dir.parent_path() / "CMakeCache.txt");
}

}  // namespace
