/*
 * Makes nested private folders and checks the mode of each new level, then checks that a path
 * blocked by a file or a link, or an empty one, is refused with a message.
 */
#include "platform/private_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"

namespace fs = std::filesystem;

TEST(PrivateDir, CreatesOwnerOnlyFoldersAndRefusesWhatElseSitsThere) {
    ScopedTempDir dir("private-dir");
    const fs::path made = dir.path() / "a" / "b" / "c";
    std::string error;
    ASSERT_TRUE(fs_make_private_dir(made.string(), &error)) << error;
    // Parents made on the way must be 0700 as well, not just the last folder.
    for (const fs::path& p : {dir.path() / "a", dir.path() / "a" / "b", made})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
    EXPECT_TRUE(fs_make_private_dir(made.string(), &error)) << error;   // an existing own folder

    std::ofstream(dir.path() / "file") << "x";
    // The link leads to a folder that was accepted above, so its refusal can only come from its
    // being a link.
    fs::create_directory_symlink(made, dir.path() / "link");
    struct Case { fs::path path; const char* why; };
    const Case refused[] = {
        {dir.path() / "file", "a regular file"},
        {dir.path() / "link", "a link to a folder"},
        {dir.path() / "file" / "below", "a parent that is a file"},
        {fs::path(), "an empty path"},
    };
    for (const Case& c : refused) {
        // Cleared for each case, so a message left by the one before cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(fs_make_private_dir(c.path.string(), &error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "file"));   // nothing existing is changed
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
}
