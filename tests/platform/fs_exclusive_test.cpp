// Exclusive creation and renames that never replace, by the kernel's flag and by the link
// fallback.
#include "platform/fs_exclusive.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The stream is closed before the second attempt, so "first" is in the file by then and the read
// shows that the refused create did not truncate it.
TEST(PlatformFsExclusive, CreateNewRefusesAnExistingName) {
    ScopedTempDir dir;
    const std::string path = dir / "new.bin";
    std::FILE* f = fs_create_new(path);
    ASSERT_NE(f, nullptr);
    ASSERT_GE(std::fputs("first", f), 0);
    EXPECT_TRUE(fs_close_synced(f));
    EXPECT_EQ(fs_create_new(path), nullptr);  // exists now
    EXPECT_EQ(read_text(path), "first");
    // Missing parent folders are not made on the way; the create just fails.
    EXPECT_EQ(fs_create_new(dir / "missing/new.bin"), nullptr);
    // A null stream gives false, so the result of a failed create can be passed straight on.
    EXPECT_FALSE(fs_close_synced(nullptr));
}

TEST(PlatformFsExclusive, RenameNeverReplaces) {
    using Rename = int (*)(const char*, const char*);
    const struct {
        const char* name;
        Rename rename;
    } ways[] = {{"kernel", fs_rename_noreplace}, {"link", fs_rename_noreplace_by_link}};
    for (const auto& way : ways) {
        ScopedTempDir dir;
        const std::string from = dir / "from", to = dir / "to";
        write_text(from, "new");
        write_text(to, "old");
        // The cause is the return value itself, with 0 for success; errno is not consulted.
        EXPECT_EQ(way.rename(from.c_str(), to.c_str()), EEXIST) << way.name;
        EXPECT_EQ(read_text(to), "old") << way.name;
        EXPECT_EQ(read_text(from), "new") << way.name;

        std::filesystem::remove(to);
        EXPECT_EQ(way.rename(from.c_str(), to.c_str()), 0) << way.name;
        EXPECT_EQ(read_text(to), "new") << way.name;
        // A hard link only adds a second name to the file, so the link way must also drop the old
        // name to count as a rename.
        EXPECT_FALSE(std::filesystem::exists(from)) << way.name;

        EXPECT_EQ(way.rename((dir / "absent").c_str(), (dir / "other").c_str()), ENOENT) << way.name;
    }
}

}  // namespace
