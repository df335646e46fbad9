/*
 * Writes small disc images into a temporary folder, opens them with disc_image_open and checks
 * what path lookup, directory listing and file reads give back. The images come from the builder
 * helpers or are laid out byte by byte, and damage is patched into the bytes before they are
 * written to disk. Every test that opens an image makes its own, so the tests can run in any
 * order. The last test needs no disc: it hands a 64-byte buffer straight to the record parser and
 * changes one field at a time.
 */
#include "runtime/cdrom/iso9660.h"

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_testlib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Offset of the directory record named id (with its ";1") inside the root directory's first sector.
size_t root_record(const Bytes& iso, const std::string& id) {
    // The primary volume descriptor is sector 16, byte 32768. Its copy of the root directory
    // record starts at offset 156, and the extent's little-endian LBA sits 2 bytes into that
    // record, hence 158.
    size_t root = size_t(le32(iso.data() + 32768 + 158)) * 2048;
    // The first byte of a record is its length, so adding it steps to the next one; a zero length
    // marks the unused tail of the sector and stops the search.
    for (size_t c = root; iso[c] != 0 && c < root + 2048; c += iso[c])
        if (iso[c + 32] == id.size() && std::memcmp(iso.data() + c + 33, id.data(), id.size()) == 0) return c;
    // Zero can stand for "not found" because offset 0 lies in the system area, ahead of every
    // directory.
    return 0;
}

}  // namespace

TEST(Iso9660, FindsFilesByShortPaths) {
    TempDir dir;
    Bytes iso = make_boot_iso();
    write_file(dir / "g.iso", iso);
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "g.iso"));

    // For a path that must not be found, size and is_dir are placeholders: the loop moves on
    // before comparing them.
    struct Case { const char* path; bool found; uint32_t size; uint8_t is_dir; };
    const Case cases[] = {
        {"SYSTEM.CNF", true, 68, 0},       {"system.cnf", true, 68, 0},       {"/SYSTEM.CNF", true, 68, 0},
        {"SYSTEM.CNF;1", false, 0, 0},     {"DATA\\MOVIE.STR", true, 5000, 0}, {"data/movie.str", true, 5000, 0},
        {"DATA", true, 2048, 1},           {"/DATA/MOVIE.STR", false, 0, 0},  {"NOPE.TXT", false, 0, 0},
        {"", false, 0, 0},                 {"DATA/", false, 0, 0},
    };
    for (const Case& c : cases) {
        IsoDirEntry e;
        EXPECT_EQ(disc_image_find_file(&img, c.path, &e), c.found) << c.path;
        if (!c.found) continue;
        EXPECT_EQ(e.size, c.size) << c.path;
        EXPECT_EQ(e.is_dir, c.is_dir) << c.path;
        EXPECT_EQ(disc_image_file_size(&img, c.path), c.size) << c.path;
    }

    std::vector<IsoDirEntry> root = iso_resolve_path(&img, "");
    ASSERT_EQ(root.size(), 3u) << "no . and .. entries";
    EXPECT_TRUE(iso_resolve_path(&img, "NOPE").empty());
    EXPECT_TRUE(iso_resolve_path(&img, "SYSTEM.CNF").empty()) << "a file is not a directory";
    ASSERT_EQ(iso_resolve_path(&img, "data").size(), 1u);
}

TEST(Iso9660, ReadsFiles) {
    TempDir dir;
    Bytes iso = make_boot_iso();
    write_file(dir / "g.iso", iso);
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "g.iso"));
    IsoDirEntry e;
    ASSERT_TRUE(disc_image_find_file(&img, "DATA/MOVIE.STR", &e));
    Bytes want = pattern_bytes(5000, 9);

    // The file's 5000 bytes occupy three sectors, 6144 bytes, so a read that copied whole sectors
    // would overwrite the 0xEE at index 5000.
    Bytes got(8000, 0xEE);
    EXPECT_EQ(disc_image_read_file(&img, "DATA/MOVIE.STR", got.data(), got.size()), 5000u);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), 5000), 0);
    EXPECT_EQ(got[5000], 0xEE) << "nothing copied past the file";

    // A limit of 2100 ends 52 bytes into the second sector, which checks both the sector crossing
    // and a copy that stops partway through a sector.
    Bytes part(3000, 0xEE);
    EXPECT_EQ(disc_image_read_file(&img, "DATA/MOVIE.STR", part.data(), 2100), 2100u);
    EXPECT_EQ(std::memcmp(part.data(), want.data(), 2100), 0);
    EXPECT_EQ(part[2100], 0xEE);

    EXPECT_EQ(disc_image_read_file(&img, "DATA/MOVIE.STR", nullptr, 10), 0u);
    EXPECT_EQ(disc_image_read_file(&img, "MISSING", got.data(), 10), 0u);

    std::string cnf(100, 0);
    ASSERT_EQ(disc_image_read_file(&img, "SYSTEM.CNF", cnf.data(), cnf.size()), 68u);
    EXPECT_EQ(cnf.substr(0, 29), "BOOT = cdrom:\\SLUS_000.04;1\r\n");
}

TEST(Iso9660, NestedPathsGoOneLevelOnly) {
    TempDir dir;
    Bytes iso = make_iso({{"A/B/C.BIN", Bytes(10, 1)}, {"A/D.BIN", Bytes(3, 2)}}, "NEST");
    ASSERT_FALSE(iso.empty());
    write_file(dir / "n.iso", iso);
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "n.iso"));
    // A null entry pointer asks only whether the path exists. Here the file lies two directories
    // down and is refused, while its parent A/B is still found below.
    EXPECT_FALSE(disc_image_find_file(&img, "A/B/C.BIN", nullptr));
    EXPECT_TRUE(disc_image_find_file(&img, "A/D.BIN", nullptr));
    EXPECT_TRUE(disc_image_find_file(&img, "A/B", nullptr));
}

TEST(Iso9660, DirectoriesSpanningSectors) {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    for (int i = 0; i < 120; i++) files.push_back({"MANY/FILE_" + std::to_string(100 + i) + ".DAT", Bytes(1, uint8_t(i))});
    Bytes iso = make_iso(files, "MANY");
    write_file(dir / "m.iso", iso);
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "m.iso"));
    IsoDirEntry many;
    ASSERT_TRUE(disc_image_find_file(&img, "MANY", &many));
    // Even without version suffixes, 120 records of 33 fixed bytes plus a 12-character name need
    // 5400 bytes. A record may not cross a sector boundary, so each full sector ends in padding
    // that the walk must step over.
    ASSERT_GT(many.size, 2048u) << "the directory must continue after zero padding in its first sector";
    std::vector<IsoDirEntry> list = iso_resolve_path(&img, "MANY");
    ASSERT_EQ(list.size(), 120u);
    uint8_t b = 0xFF;
    EXPECT_EQ(disc_image_read_file(&img, "MANY/FILE_219.DAT", &b, 1), 1u);
    EXPECT_EQ(b, 119);
}

TEST(Iso9660, DamagedDirectoriesAreBounded) {
    TempDir dir;
    Bytes iso = make_boot_iso();
    // The EXE's record claims an identifier longer than the record: it is skipped.
    size_t exe = root_record(iso, "SLUS_000.04;1");
    ASSERT_NE(exe, 0u);
    // Byte 32 is the identifier length. The record's own length in byte 0 stays intact, so the
    // walk can still step to the records behind it.
    iso[exe + 32] = 200;
    write_file(dir / "d.iso", iso);

    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "d.iso"));
    std::vector<IsoDirEntry> root_list = iso_resolve_path(&img, "");
    EXPECT_EQ(root_list.size(), 2u);
    EXPECT_TRUE(disc_image_find_file(&img, "SYSTEM.CNF", nullptr));
    EXPECT_FALSE(disc_image_find_file(&img, "SLUS_000.04", nullptr));

    // Extents that are empty, at LBA 0, past the disc or absurdly large list nothing.
    EXPECT_TRUE(iso_read_directory(&img, img.root_dir_lba, 0).empty());
    EXPECT_TRUE(iso_read_directory(&img, 0, 2048).empty());
    EXPECT_TRUE(iso_read_directory(&img, disc_image_leadout(&img), 2048).empty());
    // 0xFFFFF800 is a multiple of 2048, so it is the size's magnitude that is refused and not its
    // alignment.
    EXPECT_TRUE(iso_read_directory(&img, img.root_dir_lba, 0xFFFFF800u).empty());

    // No descriptor: no root, no files.
    write_file(dir / "noise.iso", pattern_bytes(2048 * 40, 3));
    // Opening succeeds without a file system, so a true result here does not promise a root
    // directory. The same DiscImage is reused, and nothing of the earlier disc may show through.
    ASSERT_TRUE(disc_image_open(&img, dir / "noise.iso"));
    EXPECT_FALSE(disc_image_find_file(&img, "SYSTEM.CNF", nullptr));
    EXPECT_TRUE(iso_resolve_path(&img, "").empty());
    DiscImage closed;
    EXPECT_FALSE(disc_image_find_file(&closed, "SYSTEM.CNF", nullptr));
}

TEST(Iso9660, RecordRunningPastTheDirectoryEndsTheWalk) {
    // A hand-made image: descriptor at 16, a one-sector root at 18 holding forty 50-byte
    // records and then one whose length runs past the sector.
    Bytes img_bytes(2048 * 20, 0);
    uint8_t* pvd = img_bytes.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The root record starts at 156 in the descriptor: its LBA is at 158 and its size at 166.
    // Writing 0x08 to the size's second byte gives 0x0800, 2048.
    pvd[158] = 18;
    pvd[166 + 1] = 0x08;  // 2048 bytes
    uint8_t* root = img_bytes.data() + 18 * 2048;
    for (int i = 0; i < 40; i++) {
        uint8_t* r = root + i * 50;
        r[0] = 50;
        r[2] = 19;
        r[10] = 1;
        r[32] = 5;
        std::snprintf(reinterpret_cast<char*>(r + 33), 6, "F%02d;1", i);
    }
    // Forty records of 50 bytes fill 2000 bytes. A length of 200 would end at 2200, past 2048,
    // although the identifier itself still ends inside the sector at 2038.
    uint8_t* bad = root + 2000;
    bad[0] = 200;
    bad[32] = 5;
    std::memcpy(bad + 33, "EVIL;", 5);
    TempDir dir;
    write_file(dir / "h.iso", img_bytes);
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "h.iso"));
    std::vector<IsoDirEntry> list = iso_resolve_path(&img, "");
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list[39].name, "F39");
    EXPECT_FALSE(disc_image_find_file(&img, "EVIL", nullptr));
}

TEST(Iso9660, RecordDecoding) {
    uint8_t rec[64] = {};
    // 34 is the 33 fixed bytes plus a one-byte identifier. Identifier byte 0 means the directory
    // itself and 1 its parent, which the parser turns into "." and "..".
    rec[0] = 34;
    rec[2] = 0x18;
    rec[10] = 0x00;
    rec[11] = 0x08;
    rec[25] = 0x02;
    rec[32] = 1;
    rec[33] = 0;
    IsoDirEntry e;
    ASSERT_TRUE(iso_parse_dir_record(rec, sizeof rec, &e));
    EXPECT_EQ(e.name, ".");
    EXPECT_EQ(e.lba, 0x18u);
    EXPECT_EQ(e.size, 0x800u);
    EXPECT_EQ(e.is_dir, 1);
    rec[33] = 1;
    ASSERT_TRUE(iso_parse_dir_record(rec, sizeof rec, &e));
    EXPECT_EQ(e.name, "..");
    rec[0] = 32;
    EXPECT_FALSE(iso_parse_dir_record(rec, sizeof rec, &e)) << "32 bytes or less";
    // 40 is exactly 33 fixed bytes plus the 7-byte identifier set below, so offering 39 bytes
    // later falls one short.
    rec[0] = 40;
    rec[32] = 0;
    EXPECT_FALSE(iso_parse_dir_record(rec, sizeof rec, &e)) << "empty identifier";
    rec[32] = 7;
    std::memcpy(rec + 33, "ABC;1xx", 7);
    ASSERT_TRUE(iso_parse_dir_record(rec, sizeof rec, &e));
    EXPECT_EQ(e.name, "ABC");
    EXPECT_FALSE(iso_parse_dir_record(rec, 39, &e)) << "record longer than the bytes available";
    EXPECT_EQ(iso_read_le32(reinterpret_cast<const uint8_t*>("\x01\x02\x03\x04")), 0x04030201u);
}
