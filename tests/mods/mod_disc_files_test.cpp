// Files of the mounted disc by path, through the ISO9660 directory as the game sees it: path
// forms, directories, sizes, damaged records, and disc patches that apply to directory sectors
// and file sectors alike.
#include "mods/mod_disc_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/mod_activation.h"
#include "mods/mod_runtime.h"
#include "runtime/cdrom/disc_testlib.h"

using namespace TanveliskV4;

namespace {

// An ISO whose files cover the size rules, and a raw Mode 2 cue/bin of the same tree.
struct FileDisc {
    // Must stay the first member: iso_path and cue are built from it, and members are initialised
    // in declaration order.
    TempDir dir;
    Bytes iso;
    std::string iso_path = dir / "f.iso", cue = dir / "f.cue";
    FileDisc() {
        iso = make_iso({{"A.BIN", pattern_bytes(5000, 1)},
                        {"DATA/C.BIN", pattern_bytes(1, 2)},
                        {"EMPTY.BIN", {}},
                        {"HUNDRED.BIN", pattern_bytes(101, 3)},
                        {"HUGE.BIN", pattern_bytes(10, 4)},
                        {"ZLAST.BIN", pattern_bytes(10, 5)}},
                       "FILES");
        write();
    }
    // Writes both images from the bytes in memory, so a test that edits iso has to call this again
    // before mounting or the disc keeps the old contents.
    void write() {
        write_file(iso_path, iso);
        write_file(dir / "f.bin", raw_from_iso(iso, 2));
        write_text(cue, "FILE \"f.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    // The primary volume descriptor is in sector 16; its root directory record starts at byte 156,
    // and the extent's little-endian sector number is 2 bytes into that record.
    uint32_t root_lba() const { return iso_read_le32_at(16 * 2048 + 158); }
    uint32_t iso_read_le32_at(size_t at) const {
        return uint32_t(iso[at]) | uint32_t(iso[at + 1]) << 8 | uint32_t(iso[at + 2]) << 16 | uint32_t(iso[at + 3]) << 24;
    }
    // Byte position in the ISO of the root directory record whose name begins with name.
    size_t record(const std::string& name) const {
        const size_t base = size_t(root_lba()) * 2048;
        // Byte 0 of a record is its length, which leads to the next one; a zero length ends the
        // list. Only the first directory sector is searched.
        for (size_t at = base; at < base + 2048 && iso[at] != 0; at += iso[at])
            if (iso[at + 32] >= name.size() && std::memcmp(&iso[at + 33], name.data(), name.size()) == 0) return at;
        // This marks the test failed but does not stop it, so a usable position is still returned.
        ADD_FAILURE() << name << " not in the root directory";
        return base;
    }
    void set_size(const std::string& name, uint32_t size) {
        // ISO9660 stores the size twice, little-endian and then big-endian. 737280000 is
        // 0x2BF20000, written as 00 00 F2 2B and then 2B F2 00 00.
        const size_t at = record(name) + 10;
        for (int i = 0; i < 4; ++i) iso[at + i] = uint8_t(size >> (8 * i));
        for (int i = 0; i < 4; ++i) iso[at + 4 + i] = uint8_t(size >> (8 * (3 - i)));
    }
};

void mount(const std::string& stock, ModResolution plan = {}) {
    ModRuntime& rt = mod_runtime();
    // A fresh runtime drops the previous disc and its patches. It has to come before the fields
    // are set and the plan activated.
    rt = ModRuntime{};
    rt.plan_ready = true;
    rt.stock_disc_path = stock;
    plan.ok = true;
    plan.fingerprint = std::string(64, '7');
    std::string error;
    // A failure here returns from mount only; the calling test carries on.
    ASSERT_TRUE(mod_features_activate(std::move(plan), false, false, &error)) << error;
}

struct Read {
    bool ok;
    std::string error;
    Bytes bytes;
    int32_t lba;
    uint32_t size;
};

Read read(const char* path, uint32_t max = 0) {
    Read r{};
    // -1 and 7 are markers: a failed read that left its outputs alone would show them instead of
    // the expected values.
    r.lba = -1;
    r.size = 7;
    r.ok = disc_read_file(path, max, r.bytes, &r.lba, &r.size, &r.error);
    return r;
}

}  // namespace

TEST(DiscFileReader, PathFormsSizesAndMessages) {
    FileDisc disc;
    // Only the recorded size changes; the file still has 10 bytes of data, so it is located but
    // not read.
    disc.set_size("HUGE.BIN", 737280000);
    disc.set_size("ZLAST.BIN", 737280001);
    disc.write();
    // Both images hold the same tree, one with plain 2048-byte sectors and one with raw 2352-byte
    // sectors, so all results must agree.
    for (const std::string& stock : {disc.iso_path, disc.cue}) {
        mount(stock);
        int32_t lba = 0;
        uint32_t size = 0;
        ASSERT_TRUE(disc_file_locate("DATA/C.BIN", &lba, &size)) << stock;
        const int32_t c_lba = lba;
        for (const char* form : {"DATA\\C.BIN", "//data//c.bin", "/DATA/C.BIN/", "data\\\\c.bin"}) {
            EXPECT_TRUE(disc_file_locate(form, &lba, &size)) << form;
            EXPECT_EQ(lba, c_lba) << form;
        }
        const Read one = read("DATA/C.BIN");
        ASSERT_TRUE(one.ok) << one.error;
        // The buffer holds whole sectors, so a 1-byte file gives 2048 bytes, and the separate size
        // says how many of them belong to the file.
        EXPECT_EQ(one.bytes.size(), 2048u);
        EXPECT_EQ(one.size, 1u);
        EXPECT_EQ(one.bytes[0], pattern_bytes(1, 2)[0]);
        EXPECT_TRUE(disc_file_locate("HUGE.BIN", &lba, &size));   // exactly the largest size
        EXPECT_EQ(size, 737280000u);

        // A refused size still says how big the file is; a failed lookup leaves both zero.
        struct Case { const char* path; uint32_t max; std::string error; uint32_t size; };
        // A max of 0 leaves only the general size limit in force; a max of 100 refuses the
        // 101-byte file.
        const Case cases[] = {
            {"A.BIN;1", 0, "A.BIN;1: not found on the disc", 0},
            {"DATA", 0, "DATA: not found on the disc", 0},
            {"DATA/", 0, "DATA/: not found on the disc", 0},
            {"A.BIN/X", 0, "A.BIN/X: not found on the disc", 0},
            {"EMPTY.BIN", 0, "EMPTY.BIN: unsupported size 0", 0},
            {"HUNDRED.BIN", 100, "HUNDRED.BIN: unsupported size 101", 101},
            {"ZLAST.BIN", 0, "ZLAST.BIN: unsupported size 737280001", 737280001},
        };
        for (const Case& c : cases) {
            const Read r = read(c.path, c.max);
            EXPECT_FALSE(r.ok) << c.path;
            EXPECT_EQ(r.error, c.error);
            EXPECT_TRUE(r.bytes.empty()) << c.path;
            EXPECT_EQ(r.size, c.size) << c.path;
            // Picks the failed lookups by their message, because EMPTY.BIN also has size 0 but was
            // found on the disc.
            if (c.size == 0 && c.error.find("size") == std::string::npos) {
                EXPECT_EQ(r.lba, 0) << c.path;
            }
            // disc_file_locate takes no maximum, so the case that fails only through its max is
            // left out.
            if (c.max == 0) {
                EXPECT_FALSE(disc_file_locate(c.path, &lba, &size)) << c.path;
            }
        }
        EXPECT_TRUE(read("HUNDRED.BIN", 101).ok);

        uint8_t buf[200];
        uint32_t length = 0;
        // A null buffer with capacity 0 asks for the length alone, so a caller can size its buffer
        // first.
        EXPECT_TRUE(disc_file_read_into("HUNDRED.BIN", nullptr, 0, &length));
        EXPECT_EQ(length, 101u);
        EXPECT_FALSE(disc_file_read_into("HUNDRED.BIN", buf, 100, &length));
        // A buffer that is too small sets the length to 0, unlike disc_read_file, which still
        // reports the size it refused.
        EXPECT_EQ(length, 0u);
        ASSERT_TRUE(disc_file_read_into("HUNDRED.BIN", buf, sizeof buf, &length));
        EXPECT_EQ(Bytes(buf, buf + length), pattern_bytes(101, 3));
        EXPECT_FALSE(disc_file_read_into("HUNDRED.BIN", nullptr, 5, &length));
        EXPECT_FALSE(disc_file_read_into("", buf, sizeof buf, &length));
    }
    mount("");
    EXPECT_EQ(read("A.BIN").error, "A.BIN: no disc mounted");
    mount(disc.dir / "none.iso");
    EXPECT_EQ(read("A.BIN").error, "A.BIN: cannot open disc");
    // The runtime is global, so the plan is switched off for whatever test runs next.
    mod_runtime().plan_ready = false;
}

TEST(DiscFileReader, ADamagedRecordFailsTheLookup) {
    FileDisc disc;
    disc.iso[disc.record("HUNDRED.BIN")] = 20;   // a record length below 34 in the middle of the sector
    disc.write();
    mount(disc.iso_path);
    int32_t lba = 0;
    uint32_t size = 0;
    EXPECT_TRUE(disc_file_locate("A.BIN", &lba, &size));      // found before the damaged record
    EXPECT_FALSE(disc_file_locate("ZLAST.BIN", &lba, &size));  // not skipped over
    mod_runtime().plan_ready = false;
}

TEST(DiscFileReader, DiscPatchesApplyToDirectoryAndFileSectors) {
    FileDisc disc;
    const size_t rec = disc.record("A.BIN") + 33;
    const uint32_t root = disc.root_lba();
    // Disc-user addresses count 2048 data bytes per sector, which equals the position in the plain
    // ISO. The same patch therefore fits the raw image, whose sectors are longer.
    const uint64_t user_offset = uint64_t(root) * 2048 + (rec - size_t(root) * 2048);
    for (const std::string& stock : {disc.iso_path, disc.cue}) {
        ModResolution plan;
        ModPlanPatch rename;
        rename.target = MOD_TARGET_DISC_USER;
        rename.address = user_offset;
        rename.expected = {'A'};
        rename.replacement = {'Q'};
        plan.patches.push_back(rename);
        mount(stock, plan);
        int32_t lba = 0;
        uint32_t size = 0;
        EXPECT_FALSE(disc_file_locate("A.BIN", &lba, &size)) << stock;
        // This lookup also leaves the file's first sector in lba, which the next patch builds on.
        EXPECT_TRUE(disc_file_locate("Q.BIN", &lba, &size)) << stock;

        // A failed guard inside a file: that sector and every later one are unreadable.
        ModPlanPatch wrong;
        wrong.target = MOD_TARGET_DISC_USER;
        wrong.address = (uint64_t(lba) + 1) * 2048;
        // Byte 2048 of the file is the first byte of its second sector. Flipping all its bits
        // gives a value that cannot match, so the guard must fail.
        wrong.expected = {uint8_t(pattern_bytes(5000, 1)[2048] ^ 0xFF)};
        wrong.replacement = {0};
        plan.patches.push_back(wrong);
        // mount takes the plan by value, so the rename is still in it and the file is again called
        // Q.BIN.
        mount(stock, plan);
        testing::internal::CaptureStderr();
        const Read r = read("Q.BIN");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(r.ok);
        // The 5000-byte file spans three sectors; the first one reads, and the error names the
        // second, lba + 1.
        EXPECT_EQ(r.error, "Q.BIN: unreadable sector " + std::to_string(lba + 1));
        EXPECT_NE(err.find("expected-byte guard failed"), std::string::npos);
        // After the guard has failed, even the lookup that worked under the rename alone is
        // refused.
        EXPECT_FALSE(disc_file_locate("Q.BIN", &lba, &size));
    }
    mod_runtime().plan_ready = false;
}
