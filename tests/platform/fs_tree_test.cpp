/*
 * Copies and renames a small folder tree, checking that links are recreated as links and that
 * forced failures stop the work. The failures are set by fs_tree_force_failures outside any object
 * and switched off by fs_tree_reset, so a test must reset before it relies on real results.
 */
#include "platform/fs_tree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_dir.h"

namespace fs = std::filesystem;

namespace {
void put(const fs::path& p, const char* text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}
}  // namespace

TEST(FsTree, CopiesFoldersFilesAndLinksAsLinks) {
    fs_tree_reset();
    ScopedTempDir dir("fs-tree");
    const fs::path src = dir.path() / "src", dst = dir.path() / "dst";
    put(src / "a.txt", "a");
    put(src / "sub" / "deeper" / "b.txt", "b");
    fs::create_symlink("../a.txt", src / "sub" / "to_a");
    fs::create_symlink("/nonexistent/target", src / "dangling");
    // This link leads to the folder that holds both src and dst, so following it would copy the
    // tree into itself.
    fs::create_directory_symlink(dir.path(), src / "outside");

    std::error_code ec;
    ASSERT_TRUE(fs_tree_copy(src, dst, ec)) << ec.message();
    EXPECT_TRUE(fs::is_regular_file(dst / "sub" / "deeper" / "b.txt"));
    EXPECT_EQ(fs::read_symlink(dst / "sub" / "to_a"), "../a.txt");
    EXPECT_EQ(fs::read_symlink(dst / "dangling"), "/nonexistent/target");
    EXPECT_TRUE(fs::is_symlink(dst / "outside")) << "a link to a folder is not followed";

    // The target must not exist already.
    EXPECT_FALSE(fs_tree_copy(src, dst, ec));
    EXPECT_TRUE(ec);
}

TEST(FsTree, ForcedFailures) {
    ScopedTempDir dir("fs-tree");
    const fs::path src = dir.path() / "src";
    put(src / "a" / "b" / "c.txt", "c");
    std::error_code ec;

    // With a count of 2 the copy gets as far as part/a and stops before part/a/b. Nothing is
    // rolled back, so removing a partial copy is up to the caller.
    fs_tree_force_failures(false, 2);
    EXPECT_FALSE(fs_tree_copy(src, dir.path() / "part", ec));
    EXPECT_TRUE(ec);
    EXPECT_TRUE(fs::exists(dir.path() / "part" / "a")) << "copied entries before the failure stay";
    EXPECT_FALSE(fs::exists(dir.path() / "part" / "a" / "b"));

    fs_tree_force_failures(true, -1);
    // The forced rename reports the error of a move across file systems and leaves the source in
    // place.
    EXPECT_FALSE(fs_tree_rename(src, dir.path() / "moved", ec));
    EXPECT_EQ(ec, std::errc::cross_device_link);
    EXPECT_TRUE(fs::exists(src));

    fs_tree_reset();
    EXPECT_TRUE(fs_tree_rename(src, dir.path() / "moved", ec)) << ec.message();
    EXPECT_TRUE(fs::exists(dir.path() / "moved" / "a" / "b" / "c.txt"));
}
