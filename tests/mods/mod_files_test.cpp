#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mods/mod_catalog.h"
#include "mods/mod_files.h"
#include "mods_testlib.h"

using namespace TanveliskV4;
namespace fs = std::filesystem;

TEST(ModFiles, SafeRelativePaths) {
    struct Case { std::string text; bool ok; };
    const Case cases[] = {
        {"a/b", true},         {"a//b", true},         {"a", true},          {"a\\b", true},
        {"a.b/c..d/...", true}, {std::string(512, 'x'), true},
        {"", false},           {"/a", false},          {"\\a", false},       {"C:x", false},
        {"c:", false},         {"a/./b", false},       {"a/../b", false},    {"a\\..\\b", false},
        {"..", false},         {".", false},           {"a/", false},        {"a\\", false},
        {"a//", false},        {std::string("a\0b", 3), false},               {std::string(513, 'x'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_safe_relative_path(c.text), c.ok) << c.text;
}

TEST(ModFiles, ReadFileBytesBoundsTheSize) {
    ScopedTempDir dir("mod-files");
    const fs::path limit = dir.path() / "limit.bin";
    const fs::path over = dir.path() / "over.bin";
    // Sparse files: the size is what counts, not the blocks on disk.
    write_text(limit, "");
    fs::resize_file(limit, kModMaxFileBytes);
    write_text(over, "");
    fs::resize_file(over, kModMaxFileBytes + 1);

    std::vector<uint8_t> bytes;
    std::string error = "untouched";
    ASSERT_TRUE(read_file_bytes(limit, bytes, &error));
    EXPECT_EQ(bytes.size(), kModMaxFileBytes);
    EXPECT_EQ(error, "untouched");
    bytes = {};
    EXPECT_FALSE(read_file_bytes(over, bytes, &error));
    EXPECT_EQ(error, "archive is too large");

    write_text(dir.path() / "small.bin", std::string("a\0b", 3));
    ASSERT_TRUE(read_file_bytes(dir.path() / "small.bin", bytes, nullptr));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 0, 'b'}));
    write_text(dir.path() / "empty.bin", "");
    ASSERT_TRUE(read_file_bytes(dir.path() / "empty.bin", bytes, nullptr));
    EXPECT_TRUE(bytes.empty());
}

TEST(ModFiles, ReadFileBytesRefusesWhatIsNotARegularFileAtOnce) {
    ScopedTempDir dir("mod-files");
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_TRUE(make_fifo(fifo.string()));
    const fs::path paths[] = {fifo, dir.path(), dir.path() / "missing"};
    for (const fs::path& path : paths) {
        std::vector<uint8_t> bytes;
        std::string error;
        // A FIFO with no writer must not hold the read: it is refused without being waited on.
        EXPECT_FALSE(read_file_bytes(path, bytes, &error));
        EXPECT_EQ(error, "cannot open " + path.string());
    }
}

namespace {

const std::string kDisc(64, 'a');
const std::string kHead = "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + kDisc + "\"\n" + feature("f");

std::string overlay_for(const std::string& file, const std::string& bytes) {
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"" + file + "\"\nsha256 = \"" +
           sha256_hex(std::vector<uint8_t>(bytes.begin(), bytes.end())) + "\"\n";
}

std::string derived_for(const std::string& file) {
    return "[[target]]\ngame_id = \"SLUS-00001\"\n[[derived_disc]]\npatch = \"" + file + "\"\npatch_sha256 = \"" + kDisc +
           "\"\noutput_sha256 = \"" + kDisc + "\"\noutput_size = 1\n";
}

struct Read {
    bool ok;
    std::string message;
    ModPackage package;
};

Read read_package(const fs::path& pkg, const std::string& tables) {
    write_text(pkg / "manifest.toml", manifest_text("", tables));
    Read r;
    std::string error;
    r.ok = ModPackageManager::read_manifest(pkg / "manifest.toml", r.package, &error);
    if (!r.ok) r.message = error.substr(error.find(": ") + 2);
    return r;
}

}  // namespace

TEST(ModFiles, PackageFilesReachedThroughLinksMustStayInsideThePackage) {
    ScopedTempDir dir("mod-files");
    const fs::path pkg = dir.path() / "pkg";
    write_text(dir.path() / "secret.bin", "SECRET");
    write_text(pkg / "data" / "real.bin", "INSIDE");
    fs::create_symlink(dir.path() / "secret.bin", pkg / "out.bin");
    fs::create_symlink(dir.path(), pkg / "up");
    fs::create_symlink("data/real.bin", pkg / "in.bin");
    fs::create_symlink(pkg / "data", pkg / "alias");

    struct Case { std::string tables; const char* expect; };   // expect null: accepted
    const Case cases[] = {
        {kHead + overlay_for("out.bin", "SECRET"), "overlay file path is unsafe"},
        {kHead + overlay_for("up/secret.bin", "SECRET"), "overlay file path is unsafe"},
        {kHead + overlay_for("in.bin", "INSIDE"), nullptr},
        {kHead + overlay_for("alias/real.bin", "INSIDE"), nullptr},
        {kHead + overlay_for("data\\\\real.bin", "INSIDE"), nullptr},   // a separator written the other way
        {derived_for("out.bin"), "derived_disc patch path is unsafe"},
        {derived_for("up/secret.bin"), "derived_disc patch path is unsafe"},
        {derived_for("in.bin"), nullptr},
    };
    for (const Case& c : cases) {
        const Read r = read_package(pkg, c.tables);
        if (!c.expect) {
            EXPECT_TRUE(r.ok) << r.message << "\n" << c.tables;
            continue;
        }
        EXPECT_FALSE(r.ok) << c.tables;
        EXPECT_EQ(r.message, c.expect) << c.tables;
    }
    const Read linked = read_package(pkg, kHead + overlay_for("in.bin", "INSIDE"));
    ASSERT_EQ(linked.package.overlays.size(), 1u);
    EXPECT_EQ(linked.package.overlays[0].size, 6u);
    EXPECT_EQ(linked.package.overlays[0].file, pkg / "in.bin");   // the path as written, not its target
}

TEST(ModFiles, PathPlaceAgainstARoot) {
    ScopedTempDir dir("mod-files");
    const fs::path root = dir.path() / "root";
    write_text(root / "a" / "f", "x");
    write_text(dir.path() / "rootless" / "f", "x");   // shares the root's name as a prefix
    EXPECT_EQ(mod_path_place(root, root / "a" / "f"), ModPathPlace::inside);
    EXPECT_EQ(mod_path_place(root, root / "a" / ".." / "a" / "f"), ModPathPlace::inside);
    EXPECT_EQ(mod_path_place(root, dir.path() / "rootless" / "f"), ModPathPlace::outside);
    EXPECT_EQ(mod_path_place(root, root / ".." / "rootless" / "f"), ModPathPlace::outside);
    EXPECT_EQ(mod_path_place(root, root / "missing"), ModPathPlace::unknown);
    EXPECT_EQ(mod_path_place(dir.path() / "gone", root / "a" / "f"), ModPathPlace::unknown);
}

TEST(ModFiles, Sha256Texts) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(is_lowercase_sha256(std::string(64, 'f')));
    EXPECT_FALSE(is_lowercase_sha256(std::string(64, 'F')));
    EXPECT_FALSE(is_lowercase_sha256(std::string(63, 'f')));
    EXPECT_FALSE(is_lowercase_sha256(std::string(65, 'f')));
    EXPECT_FALSE(is_lowercase_sha256(std::string(63, 'f') + "g"));
}
