/*
 * Compiles small libraries with tcc while the tests run, loads them through open descriptors,
 * lists their exports and checks which paths and file modes are accepted. The descriptor from
 * shlib_open is handed to the other calls and closed by the test with shlib_close_fd. All tests
 * share one folder, so each gives its libraries names of their own.
 */
#include "platform/shared_lib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/spawn.h"

namespace fs = std::filesystem;

namespace {

bool build(const std::string& dir, const std::string& name, const std::string& source) {
    // The temporary stream closes at the end of this statement, so the source is complete before
    // the compiler reads it.
    std::ofstream(dir + "/" + name + ".c") << source;
    const SpawnResult r = platform_spawn({"tcc", "-shared", "-o", dir + "/" + name, dir + "/" + name + ".c"});
    return r.started && r.status == 0;
}

// Kept for the whole run: mapped libraries are not unloaded by the tests.
const std::string& lib_dir() {
    static ScopedTempDir* dir = new ScopedTempDir("shlib");
    static const std::string path = dir->path().string();
    return path;
}

TEST(SharedLib, EachDescriptorLoadMapsItsOwnFile) {
    ASSERT_TRUE(build(lib_dir(), "a.so", "int value(void) { return 1; }\n"));
    ASSERT_TRUE(build(lib_dir(), "b.so", "int value(void) { return 2; }\nint only_b(void) { return 0; }\n"));
    int results[2] = {0, 0};
    const char* names[2] = {"a.so", "b.so"};
    for (int i = 0; i < 2; ++i) {
        // The same descriptor number each time: the second load must not get the first library.
        const int fd = shlib_open(lib_dir() + "/" + names[i]);
        ASSERT_GE(fd, 0);
        std::string error;
        void* lib = shlib_load_fd(fd, &error);
        // The loaded library stays usable without its descriptor. Closing it here frees the number
        // for the next pass; a lookup by that number alone would return a.so again and make
        // results[1] 1 instead of 2.
        shlib_close_fd(fd);
        ASSERT_NE(lib, nullptr) << error;
        auto value = reinterpret_cast<int (*)()>(shlib_symbol(lib, "value"));
        ASSERT_NE(value, nullptr);
        results[i] = value();
    }
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 2);
}

TEST(SharedLib, ExportsInSymbolTableOrderAndMalformedFilesRefused) {
    ASSERT_TRUE(build(lib_dir(), "c.so", "int zeta(void) { return 0; }\nint alpha(void) { return 0; }\n"));
    const std::string path = lib_dir() + "/c.so";
    int fd = shlib_open(path);
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(shlib_fd_exports(fd, &names, &why)) << why;
    shlib_close_fd(fd);
    std::vector<std::string> ours;
    // The toolchain may export symbols of its own, so only the two from the source are compared.
    // "zeta" is defined before "alpha", which tells table order from sorted order.
    for (const std::string& n : names)
        if (n == "zeta" || n == "alpha") ours.push_back(n);
    EXPECT_EQ(ours, (std::vector<std::string>{"zeta", "alpha"}));

    // Cut short inside the section table, and not an ELF file at all.
    const uint64_t size = fs::file_size(path);
    // The lengths lose the last 16 bytes, keep little beyond the file header, and keep just the
    // four ELF magic bytes.
    for (uint64_t keep : {size - 16, uint64_t(100), uint64_t(4)}) {
        fs::copy_file(path, lib_dir() + "/cut.so", fs::copy_options::overwrite_existing);
        fs::resize_file(lib_dir() + "/cut.so", keep);
        fd = shlib_open(lib_dir() + "/cut.so");
        EXPECT_FALSE(shlib_fd_exports(fd, &names, &why)) << keep;
        shlib_close_fd(fd);
    }
}

// The root must be followed by a slash and at least one more character. "/x/cache2/a.so" shares
// the prefix but has no slash there, and "/x/cache/" is the root itself.
TEST(SharedLib, InsideRootComparesBytesWithASeparator) {
    EXPECT_TRUE(shlib_path_inside("/x/cache/a.so", "/x/cache"));
    EXPECT_FALSE(shlib_path_inside("/x/Cache/a.so", "/x/cache"));
    EXPECT_FALSE(shlib_path_inside("/x/cache2/a.so", "/x/cache"));
    EXPECT_FALSE(shlib_path_inside("/x/cache", "/x/cache"));
    EXPECT_FALSE(shlib_path_inside("/x/cache/", "/x/cache"));
}

TEST(SharedLib, TrustRefusesWritableFilesAndFolders) {
    const std::string root = lib_dir() + "/root";
    fs::create_directories(root + "/sub");
    ASSERT_TRUE(build(lib_dir(), "d.so", "int value(void) { return 4; }\n"));
    // Set explicitly because the modes of new folders depend on the umask, while the check depends
    // on those modes.
    fs::permissions(root, fs::perms(0755));
    fs::permissions(root + "/sub", fs::perms(0755));
    fs::copy_file(lib_dir() + "/d.so", root + "/sub/a.so", fs::copy_options::overwrite_existing);
    std::string canonical_root, final_path, why;
    // The root is resolved like the descriptor's path; otherwise a link in the temporary folder's
    // path could make the two prefixes differ.
    ASSERT_TRUE(shlib_final_path(root, &canonical_root));
    struct Case {
        fs::perms file, sub;
        bool ok;
    };
    // Group write (0775) or write for others (0757) on the file is enough for refusal, and so is
    // group write on its folder, since whoever can write there can swap the file.
    const Case cases[] = {{fs::perms(0755), fs::perms(0755), true},
                          {fs::perms(0775), fs::perms(0755), false},
                          {fs::perms(0757), fs::perms(0755), false},
                          {fs::perms(0755), fs::perms(0775), false}};
    for (const Case& c : cases) {
        fs::permissions(root + "/sub/a.so", c.file);
        fs::permissions(root + "/sub", c.sub);
        const int fd = shlib_open(root + "/sub/a.so");
        ASSERT_TRUE(shlib_fd_final_path(fd, &final_path));
        EXPECT_EQ(shlib_fd_trusted(fd, final_path, canonical_root, &why), c.ok) << why;
        shlib_close_fd(fd);
    }
    fs::permissions(root + "/sub", fs::perms(0755));
}

}  // namespace
