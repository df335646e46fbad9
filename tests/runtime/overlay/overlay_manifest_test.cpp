#include "runtime/overlay/overlay_manifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "overlay_testlib.h"

namespace {

TEST(ShardName, Forms) {
    struct Case {
        const char* name;
        bool ok;
        uint32_t region, second;
    };
    const Case cases[] = {
        {"00010000_abcdef01.so", true, 0x10000, 0xABCDEF01},
        {"0001000A_ABCDEF01.so", true, 0x1000A, 0xABCDEF01},
        {"00010000_00000002_deadBEEF.so", true, 0x10000, 2},
        {"00010000_abcdef01.SO", false, 0, 0},
        {"00010000abcdef01.so", false, 0, 0},
        {"00010_abcdef01.so", false, 0, 0},
        {"00010000_abcdef01.dll", false, 0, 0},
        {"0001000g_abcdef01.so", false, 0, 0},
        {"00010000_abcdef01_0000000.so", false, 0, 0},
        {"00010000_abcdef01x00000000.so", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t r = 0, s = 0;
        EXPECT_EQ(shard_name_parse(c.name, &r, &s), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r, c.region) << c.name;
            EXPECT_EQ(s, c.second) << c.name;
        }
    }
    EXPECT_EQ(std::strlen("00010000_abcdef01.so"), 20u);
    EXPECT_EQ(std::strlen("00010000_00000002_deadBEEF.so"), 29u);
}

bool parses(const std::string& text, Manifest* out = nullptr) {
    Manifest m;
    const bool ok = manifest_parse_text(text.data(), text.size(), &m);
    if (out) *out = m;
    else manifest_free(&m);
    return ok;
}

TEST(Manifest, ValidAndInvalidTexts) {
    const std::string line129(129, 'x');
    struct Case {
        std::string text;
        bool ok;
        const char* what;
    };
    const Case cases[] = {
        {"F 80100010 1234\nR 80100000 20\n", true, "range from 16 below, 32 long"},
        {"F 80100010 1234\nR 80100014 20\n", false, "address not inside its range"},
        {"F 80100000 1\nR 80100000 10\nS 80000000\n", false, "S after F"},
        {"S 80000000\nF 80100000 1\nR 80100000 10\n", true, "S before F"},
        {"F 80100000 1\nR 80100000 0\n", false, "zero length"},
        {"# " + line129 + "\nF 80100000 1\nR 80100000 10\n", false, "129 characters before the line end"},
        {"# " + std::string(126, 'x') + "\nF 80100000 1\nR 80100000 10\n", true, "128 characters"},
        {"F 80100000 1\nR 80100000 10\nF 80100000 2\nR 80100000 10\n", false, "same address twice"},
        {"F 000A0010 1\nR 800A0010 10\n", false, "kuseg address without an S line"},
        {"S 0\nF 000A0010 1\nR 800A0010 10\n", true, "kuseg with its S line"},
        {"F 80100000 1 2\nR 80100000 10\n", false, "trailing field"},
        {"F 80100000 123456789\nR 80100000 10\n", false, "nine digits"},
        {"P 1\nP 2\nF 80100000 1\nR 80100000 10\n", false, "second P"},
        {"R 80100000 10\nF 80100000 1\nR 80100000 10\n", true, "R before the first F ignored"},
        {"S 40000000\nF 80100000 1\nR 80100000 10\n", false, "bad segment"},
        {"", false, "no function"},
        {"F 80100000 1\n", false, "function without range"},
        {"F 80100000 1\r\nR 80100000 10\r\n", true, "CR LF line ends"},
        {"F 80100000 1\nR 80100000 10\n\xc3\xa9\n", false, "8-bit character"},
        {"  F\t80100000 1\n  R 80100000 10   \n", true, "leading and trailing whitespace"},
        {"Fx 80100000 1\nF 80100000 1\nR 80100000 10\n", true, "not a keyword line"},
    };
    for (const Case& c : cases) EXPECT_EQ(parses(c.text), c.ok) << c.what;

    std::string seventeen = "F 80100000 1\n";
    for (int i = 0; i < 17; ++i) seventeen += "R " + std::to_string(80100000 + i * 10) + " 4\n";
    EXPECT_FALSE(parses(seventeen)) << "a 17th range";
}

TEST(Manifest, HeaderKindsAndPairId) {
    const std::string body = "F 80100000 ABCD\nR 80100000 10\n";
    struct Case {
        std::string header;
        int kind;
    };
    const Case cases[] = {
        {"", 0},
        {"# tanvelisk overlay provenance hosted-v1\n", 1},
        {"# tanvelisk overlay provenance orphan-v1\n", 2},
        {"# tanvelisk overlay provenance other\n", -1},
        {"# tanvelisk overlay provenance hosted-v1\n# tanvelisk overlay provenance hosted-v1\n", -1},
    };
    for (const Case& c : cases) {
        Manifest m;
        ASSERT_TRUE(parses(c.header + body, &m)) << c.header;
        EXPECT_EQ(m.header_kind, c.kind) << c.header;
        manifest_free(&m);
    }
    Manifest m;
    ASSERT_TRUE(parses("P 0123456789ABCDEF\n" + body, &m));
    EXPECT_EQ(m.has_pair, 1);
    EXPECT_EQ(m.pair_id, 0x0123456789ABCDEFull);
    EXPECT_EQ(m.segment, 0x80000000u);
    ASSERT_EQ(m.count, 1);
    EXPECT_EQ(m.entries[0].crc, 0xABCDu);
    EXPECT_EQ(m.entries[0].nranges, 1);
    manifest_free(&m);
}

TEST(Manifest, EntryCheck) {
    const ManifestEntry e = manifest_entry(0x80100010, {{0x80100000, 0x20}, {0x80100040, 8}});
    EXPECT_TRUE(manifest_entry_valid(&e));
    ManifestEntry bad = e;
    bad.range_start[1] = 0x80100010;   // overlaps the first
    EXPECT_FALSE(manifest_entry_valid(&bad));
    bad = e;
    bad.addr = 0x80100012;   // not word-aligned
    EXPECT_FALSE(manifest_entry_valid(&bad));
    bad = e;
    bad.range_len[1] = 6;
    EXPECT_FALSE(manifest_entry_valid(&bad));
    bad = e;
    bad.range_start[0] = 0x00100000;   // ranges are kseg0 addresses
    EXPECT_FALSE(manifest_entry_valid(&bad));
    bad = e;
    bad.addr = 0x8010001C;   // the last word of the first range is inside
    EXPECT_TRUE(manifest_entry_valid(&bad));
    bad.addr = 0x80100020;   // one past
    EXPECT_FALSE(manifest_entry_valid(&bad));
}

TEST(Manifest, ResidentMarker) {
    const std::string dir = overlay_test_dir("ovl-resident");
    const std::string shard = dir + "/00010000_00000001.so";
    EXPECT_FALSE(shard_resident_marker(shard));
    write_file_text(dir + "/00010000_00000001.resident", "header\ntanvelisk bios resident shard v1\n");
    EXPECT_TRUE(shard_resident_marker(shard));
    write_file_text(dir + "/00010000_00000001.resident", std::string(250, ' ') + "tanvelisk bios resident shard v1");
    EXPECT_FALSE(shard_resident_marker(shard)) << "only the first 255 bytes count";
}

}  // namespace
