/*
 * Checks disc_inspect, which gathers the TOC, its fingerprint, the volume name, serial, region,
 * CRC and netplay verdict of an image into one DiscInspection. The tests build discs whose layout
 * and serial are known, then compare the fields and the exact message texts. Some pass a BIN that
 * has a sheet beside it, or a sheet whose track files are not all there, to see which path the
 * inspection ends up using. The last two tests call the netplay rules, the region lookup, the
 * SYSTEM.CNF parser and the byte search directly with tables of cases.
 */
#include "runtime/cdrom/disc_inspect.h"

#include "runtime/cdrom/disc_testlib.h"
#include "runtime/cdrom/hash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Turns the source text of a fingerprint into the form toc_fingerprint holds: a 32-byte digest
// written as 64 hex digits.
std::string sha_hex(const std::string& s) {
    uint8_t d[32];
    sha256(s.data(), s.size(), d);
    return sha256_hex(d);
}

// SYSTEM.CNF goes in first and the extra files after it. Its boot line comes from the caller, so a
// test controls which serial, if any, the disc declares.
Bytes iso_with_cnf(const std::string& boot_line, const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
    std::string cnf = boot_line + "\r\nTCB = 4\r\n";
    std::vector<std::pair<std::string, Bytes>> files = {{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}};
    files.insert(files.end(), extra.begin(), extra.end());
    return make_iso(files, "INSPECT");
}

}  // namespace

TEST(DiscInspect, ThreeTrackCueSet) {
    TempDir dir;
    Bytes iso = make_boot_iso();
    uint32_t n = uint32_t(iso.size() / 2048);
    write_file(dir / "Game (Track 1).bin", raw_from_iso(iso, 2));
    write_file(dir / "Game (Track 2).bin", audio_sectors(300, 1));
    write_file(dir / "Game (Track 3).bin", audio_sectors(200, 2));
    write_text(dir / "Game.cue",
               "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
               "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n");
    DiscInspection r = disc_inspect(dir / "Game.cue", "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 1);
    EXPECT_EQ(r.is_cue, 1);
    EXPECT_EQ(r.track_count, 3);
    // The 150 frames of PREGAP 00:02:00 are in no file, so track 2 starts at n + 150. Track 3's 75
    // pregap frames are stored in its file, so t3 is its pregap start and t3 + 75 its start.
    uint32_t t2 = n + 150, t3 = t2 + 300;
    EXPECT_EQ(r.leadout_lba, t3 + 200);
    // The fingerprint is the SHA-256 of exactly this text: a version line, the track count, the
    // lead-out, then one line per track in order, each ending in a newline. Changing a single byte
    // of the format changes the fingerprints, and required fingerprints recorded earlier would no
    // longer match.
    std::string text = "tanvelisk-toc-v1\ntracks=3\nleadout=" + std::to_string(t3 + 200) + "\n" +
                       "t=1,a=0,start=0,pregap=0\n" +
                       "t=2,a=1,start=" + std::to_string(t2) + ",pregap=" + std::to_string(n) + "\n" +
                       "t=3,a=1,start=" + std::to_string(t3 + 75) + ",pregap=" + std::to_string(t3) + "\n";
    EXPECT_EQ(r.toc_fingerprint, sha_hex(text));
    EXPECT_EQ(r.file_opened, 1);
    EXPECT_EQ(r.iso_header_found, 1);
    EXPECT_EQ(r.volume_id, "TESTDISC");
    EXPECT_EQ(r.serial, "SLUS-00004");
    EXPECT_EQ(r.region, "NTSC-U");
    EXPECT_EQ(r.netplay_ok, 1);
    EXPECT_EQ(r.message, "");

    // The same disc through its first BIN switches to the cue and fingerprints the same TOC.
    DiscInspection b = disc_inspect(dir / "Game (Track 1).bin", "", 0, false, false, nullptr);
    EXPECT_EQ(b.switched_to_cue, 1);
    EXPECT_EQ(b.toc_fingerprint, r.toc_fingerprint);
}

TEST(DiscInspect, PlainIsoAndCrc) {
    TempDir dir;
    Bytes iso = make_boot_iso();
    write_file(dir / "game.iso", iso);
    // For a 2048-byte image the CRC covers the file's own bytes, not 2352-byte frames as for a raw
    // or CHD disc.
    uint32_t want_crc = crc32(iso.data(), iso.size());
    DiscInspection r = disc_inspect(dir / "game.iso", "SLUS-00004", want_crc, true, true, nullptr);
    EXPECT_EQ(r.toc_ok, 1);
    EXPECT_EQ(r.track_count, 1);
    EXPECT_EQ(r.toc_fingerprint,
              sha_hex("tanvelisk-toc-v1\ntracks=1\nleadout=" + std::to_string(iso.size() / 2048) +
                      "\nt=1,a=0,start=0,pregap=0\n"));
    EXPECT_EQ(r.iso_header_found, 1);
    EXPECT_EQ(r.serial_expected, 1);
    EXPECT_EQ(r.serial_matched, 1);
    EXPECT_EQ(r.crc_computed, 1);
    EXPECT_EQ(r.image_crc32, want_crc);
    EXPECT_EQ(r.crc_check, 1);
    EXPECT_EQ(r.crc_matched, 1);

    // Flipping one bit is enough to guarantee a different CRC. Neither mismatch stops the
    // inspection, which still reports the region.
    r = disc_inspect(dir / "game.iso", "SCUS-99999", want_crc ^ 1, true, true, nullptr);
    EXPECT_EQ(r.serial_matched, 0);
    EXPECT_EQ(r.crc_matched, 0);
    EXPECT_EQ(r.region, "NTSC-U") << "the disc's own serial decides the region";
    r = disc_inspect(dir / "game.iso", "", 0, false, false, nullptr);
    EXPECT_EQ(r.crc_computed, 0);
    EXPECT_EQ(r.serial_expected, 0);
}

TEST(DiscInspect, DescriptorProbeLocations) {
    TempDir dir;
    // A minimal ISO9660 primary volume descriptor: type 1, the identifier CD001, version 1, and a
    // 32-byte volume name at offset 40 padded with spaces.
    Bytes pvd(2048, 0);
    pvd[0] = 1;
    std::memcpy(pvd.data() + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd.data() + 40, ' ', 32);
    std::memcpy(pvd.data() + 40, "PROBE \t", 7);
    // 39,703 bytes: too short for the raw location, probed at 32,768 only.
    Bytes small(39703, 0);
    // 37656 is 16 * 2352 + 24, where the user data of sector 16 sits in a raw Mode 2 image. A
    // whole descriptor there needs 37656 + 2048 = 39,704 bytes, one more than this file has.
    std::memcpy(small.data() + 37656, pvd.data(), 2047);  // all of it that fits
    write_file(dir / "raw.bin", small);
    DiscInspection r = disc_inspect(dir / "raw.bin", "SLES-00002", 0, false, false, nullptr);
    EXPECT_EQ(r.file_opened, 1);
    EXPECT_EQ(r.iso_header_found, 0);
    EXPECT_EQ(r.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(r.region, "PAL") << "the expected serial's region";

    // This copy ends at 32768 + 2048 = 34816, below 37656, so the cut descriptor is untouched and
    // the complete one at the plain location is the only change.
    std::memcpy(small.data() + 32768, pvd.data(), 2048);
    write_file(dir / "raw.bin", small);
    r = disc_inspect(dir / "raw.bin", "", 0, false, false, nullptr);
    EXPECT_EQ(r.iso_header_found, 1);
    EXPECT_EQ(r.volume_id, "PROBE") << "trailing spaces and tabs removed";

    // Version byte other than 1 is not a descriptor here.
    small[32768 + 6] = 2;
    write_file(dir / "raw.bin", small);
    EXPECT_EQ(disc_inspect(dir / "raw.bin", "", 0, false, false, nullptr).iso_header_found, 0);

    // A raw Mode 1 image carries the descriptor at byte 16 of its frame.
    write_file(dir / "mode1.bin", raw_from_iso(make_boot_iso(), 1));
    r = disc_inspect(dir / "mode1.bin", "", 0, false, false, nullptr);
    EXPECT_EQ(r.iso_header_found, 1);
    EXPECT_EQ(r.serial, "SLUS-00004");
}

TEST(DiscInspect, SerialsFromSystemCnfAndData) {
    TempDir dir;
    // The executable name SCES_000.01 becomes the serial SCES-00001: the underscore turns into a
    // dash and the dot is dropped.
    write_file(dir / "pal.iso", iso_with_cnf("BOOT = cdrom:\\SCES_000.01;1"));
    DiscInspection r = disc_inspect(dir / "pal.iso", "", 0, false, false, nullptr);
    EXPECT_EQ(r.serial, "SCES-00001");
    EXPECT_EQ(r.region, "PAL");

    // The expected serial in its file-name form, present as a file on the disc.
    write_file(dir / "named.iso", iso_with_cnf("BOOT = cdrom:PSX.EXE;1", {{"SLES_000.02", Bytes(100, 1)}}));
    // PSX.EXE is not a serial, so the serial field stays empty. The expected sles-00002 still
    // matches through the file SLES_000.02, which takes upper case, an underscore and a dot before
    // the last two digits. The region then follows from the expected serial.
    r = disc_inspect(dir / "named.iso", "sles-00002", 0, false, false, nullptr);
    EXPECT_EQ(r.serial, "");
    EXPECT_EQ(r.serial_matched, 1);
    EXPECT_EQ(r.region, "PAL");
}

TEST(DiscInspect, MissingAndFallbackImages) {
    TempDir dir;
    DiscInspection r = disc_inspect(dir / "none.bin", "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 0);
    EXPECT_EQ(r.file_opened, 0);
    EXPECT_EQ(r.message, "Could not open the disc image or its CUE-referenced BIN file.");
    // A disc whose TOC could not be opened is not fit for netplay, even when no requirements are
    // passed.
    EXPECT_EQ(r.netplay_ok, 0);
    EXPECT_EQ(r.toc_fingerprint, "");

    write_text(dir / "bad.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    r = disc_inspect(dir / "bad.cue", "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 0);
    // is_cue stays 0 despite the file's extension, because the sheet did not open as a disc.
    EXPECT_EQ(r.is_cue, 0);
    // The unusable sheet stays the data path; scanning it finds no descriptor, the last word.
    EXPECT_EQ(r.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");

    Bytes iso = make_boot_iso();
    // Track 1 is the only track file written. Game.cue also names track 2, so the sheet cannot be
    // opened and the inspection falls back to the track 1 BIN.
    write_file(dir / "Game (Track 1).bin", raw_from_iso(iso, 2));
    write_text(dir / "Game.cue", "FILE \"Game (Track 1).bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                                 "FILE \"Game (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n");
    // The track count and lead-out are set to what the lone BIN provides, which leaves require_cue
    // as the one rule to fail.
    NetplayDiscRequirements req;
    req.require_cue = 1;
    req.required_tracks = 1;
    req.has_required_leadout_lba = 1;
    req.required_leadout_lba = uint32_t(iso.size() / 2048);
    r = disc_inspect(dir / "Game.cue", "", 0, false, false, &req);
    EXPECT_EQ(r.fell_back, 1);
    EXPECT_EQ(r.toc_ok, 1);
    EXPECT_EQ(r.track_count, 1);
    EXPECT_EQ(r.serial, "SLUS-00004");
    EXPECT_EQ(r.netplay_ok, 0) << "tracks and lead-out match, but the dump is not the full cue";
    EXPECT_EQ(r.netplay_message,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
}

TEST(DiscInspect, NetplayRules) {
    DiscInspection base;
    base.toc_ok = 1;
    base.is_cue = 1;
    base.track_count = 1;
    base.leadout_lba = 1000;
    base.toc_fingerprint = std::string(64, 'a');
    struct Case { const char* name; DiscInspection in; NetplayDiscRequirements req; std::string message; };
    // Works on a copy of base, so a change made for one case does not reach the others.
    auto with = [&](auto f) { DiscInspection d = base; f(d); return d; };
    // The requirement fields are the cue flag, track count, lead-out flag, lead-out and
    // fingerprint. A count of 0, a cleared flag or an empty fingerprint switches that rule off,
    // which is how each of the last four cases isolates one rule. A disc without a TOC fails even
    // with default requirements. Fingerprints are compared with regard to letter case, so 64 times
    // 'A' does not match 64 times 'a'.
    const Case cases[] = {
        {"all met", base, {1, 1, 1, 1000, std::string(64, 'a')}, ""},
        {"no toc", with([](DiscInspection& d) { d.toc_ok = 0; }), {}, "Disc TOC could not be opened for netplay."},
        {"fell back", with([](DiscInspection& d) { d.fell_back = 1; }), {1, 0, 0, 0, ""},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"track count", base, {0, 2, 0, 0, ""},
         "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"lead-out", base, {0, 0, 1, 999, ""}, "Disc lead-out LBA 1000 != required 999."},
        {"fingerprint case", base, {0, 0, 0, 0, std::string(64, 'A')},
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const Case& c : cases) {
        DiscInspection d = c.in;
        // The opposite verdict and an old message go in first, so a path that forgets to write
        // either field is noticed. A disc that passes must end with 1 and an emptied message.
        d.netplay_ok = 0;
        d.netplay_message = "stale";
        disc_netplay_requirements_check(d, c.req);
        EXPECT_EQ(d.netplay_ok, c.message.empty() ? 1 : 0) << c.name;
        EXPECT_EQ(d.netplay_message, c.message) << c.name;
    }
}

TEST(DiscInspect, RegionsAndSystemCnfParsing) {
    struct R { const char* serial; const char* region; };
    // Letter case does not matter, as sled-12345 shows, but the form does: LSP99001 is recognised
    // without a dash and LSP-99001 is not. An unknown prefix gives an empty region.
    const R regions[] = {{"SCPS-00003", "NTSC-J"}, {"LSP99001", "NTSC-U"}, {"LSP-99001", ""}, {"XYZ", ""},
                         {"sled-12345", "PAL"},     {"ESPM-00001", "NTSC-J"}, {"", ""}};
    for (const R& r : regions) EXPECT_EQ(disc_serial_region(r.serial), r.region) << r.serial;

    struct P { const char* text; const char* serial; };
    // The parser accepts cdrom: in any letter case, skips slashes and folders, and takes the file
    // name only in its four-letter form, so ABC_123.45 gives nothing. If the first cdrom: leads to
    // no serial the search goes on, which is how SLPS_123.45 is found after PSX.EXE. The last text
    // ends right after the colon, with nothing left to parse.
    const P parses[] = {
        {"BOOT = cdrom:\\SLUS_000.04;1\r\n", "SLUS-00004"},
        {"BOOT=CdRoM://sces_000.01;1", "SCES-00001"},
        {"BOOT = cdrom:\\EXE\\SCUS_946.06;1", "SCUS-94606"},
        {"BOOT = cdrom:PSX.EXE;1 then cdrom:\\SLPS_123.45", "SLPS-12345"},
        {"BOOT = cdrom:\\ABC_123.45;1", ""},
        {"nothing here", ""},
        {"cdrom:", ""},
    };
    for (const P& p : parses)
        EXPECT_EQ(disc_parse_system_cnf(reinterpret_cast<const uint8_t*>(p.text), std::strlen(p.text)), p.serial)
            << p.text;

    const uint8_t data[] = {'a', 'b', 'c'};
    EXPECT_TRUE(disc_buffer_contains(data, 3, "bc"));
    // An empty search text counts as not found, and so does one longer than the buffer.
    EXPECT_FALSE(disc_buffer_contains(data, 3, ""));
    EXPECT_FALSE(disc_buffer_contains(data, 3, "abcd"));
    // The length passed in sets the limit, not the array: "bc" needs the third byte, which lies
    // outside the 2 bytes given.
    EXPECT_FALSE(disc_buffer_contains(data, 2, "bc"));
}
