#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/zip_archive.h"
#include "zip_writer_testlib.h"

using namespace TanveliskV4;

namespace {

struct Read {
    bool ok;
    std::string error;
    std::vector<ZipEntry> entries;
};

Read read_directory(const std::string& archive) {
    Read r;
    r.ok = zip_read_directory(to_bytes(archive), r.entries, &r.error);
    return r;
}

// Extracts the only entry of the archive.
Read extract_only(const std::string& archive, std::vector<uint8_t>* data = nullptr) {
    Read r = read_directory(archive);
    EXPECT_TRUE(r.ok) << r.error;
    if (!r.ok) return r;
    std::vector<uint8_t> bytes;
    r.ok = zip_extract_entry(to_bytes(archive), r.entries.at(0), bytes, &r.error);
    if (data) *data = bytes;
    return r;
}

// The offset of the first central directory header.
size_t central_at(const std::string& archive) { return archive.rfind(std::string("PK\x01\x02", 4)); }

}  // namespace

TEST(ZipArchive, ReadsEntriesAndNormalisesNames) {
    ZipTestArchive a;
    a.entries = {zip_file("manifest.toml", "id", 6), zip_dir("dir\\sub"), zip_file("dir\\sub\\f.bin", "xyz"),
                 zip_file("plain", "", 0)};
    a.entries[2].descriptor = true;
    const Read r = read_directory(zip_build(a));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.entries[0].method, 8);
    EXPECT_EQ(r.entries[1].name, "dir/sub");
    EXPECT_TRUE(r.entries[1].is_directory);
    EXPECT_EQ(r.entries[2].name, "dir/sub/f.bin");
    EXPECT_FALSE(r.entries[2].is_directory);
    EXPECT_EQ(r.entries[2].uncompressed_size, 3u);
    EXPECT_EQ(r.entries[2].crc, zip_crc("xyz"));
}

TEST(ZipArchive, FindsTheEndRecordWithinTheLargestComment) {
    ZipTestArchive a;
    a.entries = {zip_file("f", "data")};
    a.comment = std::string(65535, 'c');
    Read r = read_directory(zip_build(a));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.entries.size(), 1u);

    // One byte farther from the end than a record with the largest comment can be.
    a.comment.clear();
    a.trailing = std::string(65536, 't');
    r = read_directory(zip_build(a));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ZIP end record is missing");
    a.trailing.pop_back();
    EXPECT_TRUE(read_directory(zip_build(a)).ok);
}

TEST(ZipArchive, EntryCountAndExpandedSizeLimits) {
    ZipTestArchive a;
    for (int i = 0; i < 4096; ++i) a.entries.push_back(zip_file("f" + std::to_string(i), ""));
    Read r = read_directory(zip_build(a));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.entries.size(), 4096u);
    a.entries.push_back(zip_file("one-more", ""));
    r = read_directory(zip_build(a));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ZIP central directory is invalid");

    // Declared sizes only: sixteen entries of 16 MiB make exactly 256 MiB.
    ZipTestArchive big;
    for (int i = 0; i < 16; ++i) {
        big.entries.push_back(zip_file("big" + std::to_string(i), ""));
        big.entries.back().uncompressed_size = 16u << 20;
    }
    big.entries.push_back(zip_dir("dir"));
    r = read_directory(zip_build(big));
    EXPECT_TRUE(r.ok) << r.error;
    big.entries.back().uncompressed_size = 1;   // a directory counts with its declared size
    r = read_directory(zip_build(big));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "expanded archive exceeds the size limit");
}

TEST(ZipArchive, RefusesMalformedDirectories) {
    struct Case { const char* what; std::string archive; std::string error; };
    std::vector<Case> cases;
    const ZipTestArchive good{{zip_file("manifest.toml", "x"), zip_file("b", "yy", 9)}, "", {}, {}, {}, ""};
    const std::string good_bytes = zip_build(good);
    cases.push_back({"21 bytes", good_bytes.substr(good_bytes.size() - 21), "not a ZIP archive"});
    cases.push_back({"no end record", std::string(100, '\0'), "ZIP end record is missing"});
    ZipTestArchive a = good;
    a.directory_size = 1000000;
    cases.push_back({"directory past the end", zip_build(a), "ZIP central directory is invalid"});
    a = good;
    a.directory_offset = 0xFFFFFFF0u;
    a.directory_size = 0xFFFFFFF0u;   // the sum wraps in 32 bits
    cases.push_back({"offset and size wrap", zip_build(a), "ZIP central directory is invalid"});
    a = good;
    a.count = 3;
    cases.push_back({"more entries counted than written", zip_build(a), "ZIP entry record is invalid"});
    a = good;
    a.count = 200;
    cases.push_back({"count far beyond the data", zip_build(a), "ZIP entry record is invalid"});
    a = good;
    a.directory_offset = 1;
    cases.push_back({"directory offset at no header", zip_build(a), "ZIP entry record is invalid"});
    a = good;
    a.entries[1].flags = 1;
    cases.push_back({"encrypted", zip_build(a), "encrypted ZIP entries are not supported"});
    a = good;
    a.entries[1].method = 12;
    cases.push_back({"bzip2", zip_build(a), "ZIP compression method is not supported"});
    {
        // The last header's name length runs past the end of the archive.
        std::string bytes = good_bytes;
        const size_t at = central_at(bytes);
        bytes[at + 28] = char(0xFF);
        bytes[at + 29] = char(0xFF);
        cases.push_back({"name past the end", bytes, "ZIP entry name is truncated"});
        bytes = good_bytes;
        bytes[at + 32] = char(0xF0);
        bytes[at + 33] = char(0x7F);
        cases.push_back({"comment past the end", bytes, "ZIP entry name is truncated"});
    }
    const std::pair<std::string, std::string> unsafe[] = {
        {"../x", "../x"}, {"a/../../x", "a/../../x"}, {"C:x", "C:x"}, {"/x", "/x"}, {"\\x", "/x"},
        {std::string("a/..\0/x", 7), "a/.."}, {"/", ""}, {"a/./b", "a/./b"},
        {"..\\..\\evil", "../../evil"}, {std::string(513, 'n'), std::string(513, 'n')},
    };
    for (const auto& [name, shown] : unsafe) {
        a = good;
        a.entries.push_back(zip_file(name, "z"));
        cases.push_back({"unsafe name", zip_build(a), "unsafe ZIP path: " + shown});
    }
    for (const Case& c : cases) {
        const Read r = read_directory(c.archive);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
}

TEST(ZipArchive, ExtractsAndChecksEachEntry) {
    const std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";
    for (int level = 0; level <= 9; ++level) {
        for (bool descriptor : {false, true}) {
            ZipTestArchive a;
            a.entries = {zip_file("f", text, level)};
            a.entries[0].descriptor = descriptor;
            std::vector<uint8_t> data;
            const Read r = extract_only(zip_build(a), &data);
            EXPECT_TRUE(r.ok) << r.error << " level " << level;
            EXPECT_EQ(std::string(data.begin(), data.end()), text) << "level " << level;
        }
    }

    struct Case { const char* what; ZipTestEntry entry; std::string error; };
    std::vector<Case> cases;
    auto add = [&](const char* what, int level, auto change, const char* error) {
        ZipTestEntry e = zip_file("dir/f", text, level);
        change(e);
        cases.push_back({what, e, error});
    };
    const uint32_t n = uint32_t(text.size());
    add("local header past the end", 6, [](ZipTestEntry& e) { e.local_offset = 0x7FFFFFF0u; }, "ZIP local entry is invalid");
    add("local header without its signature", 6, [](ZipTestEntry& e) { e.local_offset = 1; }, "ZIP local entry is invalid");
    add("payload past the end", 6, [](ZipTestEntry& e) { e.compressed_size = 0xFFFFFFFFu; }, "ZIP entry payload is invalid");
    add("stored sizes differ", 0, [&](ZipTestEntry& e) { e.compressed_size = n - 1; }, "stored ZIP entry has inconsistent size");
    add("stored sizes differ the other way", 0, [&](ZipTestEntry& e) { e.uncompressed_size = n + 1; },
        "stored ZIP entry has inconsistent size");
    add("deflate output one byte longer than declared", 6, [&](ZipTestEntry& e) { e.uncompressed_size = n - 1; },
        "cannot inflate ZIP entry: dir/f");
    add("deflate output one byte shorter than declared", 6, [&](ZipTestEntry& e) { e.uncompressed_size = n + 1; },
        "cannot inflate ZIP entry: dir/f");
    add("garbage payload", 6, [](ZipTestEntry& e) { e.payload = std::string("\xff\xff\xff", 3); e.compressed_size = 3; },
        "cannot inflate ZIP entry: dir/f");
    // The local header keeps the right CRC; only the central directory's counts.
    for (int level : {0, 6})
        add("wrong central CRC", level, [&](ZipTestEntry& e) { e.crc = zip_crc(text) ^ 1; }, "ZIP entry checksum failed: dir/f");
    for (const Case& c : cases) {
        ZipTestArchive a;
        a.entries = {c.entry};
        const Read r = extract_only(zip_build(a));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
}
