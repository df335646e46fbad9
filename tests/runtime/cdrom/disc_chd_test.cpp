/*
 * Checks that a disc packed as CHD behaves the same as the CUE and BIN files it was made from.
 * Each test writes image files into a temporary folder, packs them with the external chdman
 * program, then opens the result through disc_image_open or disc_inspect and compares it with the
 * CUE or with the source bytes. chd_disc_read_raw is called directly where the stored track type
 * matters. The last test feeds in cut, patterned and corrupted files and checks what a refused
 * open and a failed read leave behind.
 */
#include "runtime/cdrom/disc_chd.h"

#include "platform/spawn.h"

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_inspect.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/disc_testlib.h"
#include "runtime/cdrom/hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Needs a chdman program that platform_spawn can start by name. Callers wrap this in ASSERT_TRUE,
// because the rest of each test depends on the CHD it writes.
bool chdman(const std::string& cue, const std::string& chd) {
    return platform_spawn({"chdman", "createcd", "-i", cue, "-o", chd}).status == 0;
}

// Track 1 data (the boot ISO, raw Mode 2), track 2 audio behind a PREGAP that no file stores,
// track 3 audio whose INDEX 00 part is stored in its file.
struct ThreeTrackDisc {
    TempDir dir;
    // Members initialise in declaration order. n is computed from iso, so iso has to stay above
    // it.
    Bytes iso = make_boot_iso();
    uint32_t n = uint32_t(iso.size() / 2048);
    ThreeTrackDisc() {
        write_file(dir / "t1.bin", raw_from_iso(iso, 2));
        write_file(dir / "t2.bin", audio_sectors(50, 3));
        // The cue puts INDEX 01 at 00:01:00, which is 75 frames, so of these 90 sectors the first
        // 75 are pregap and the last 15 are the track proper.
        write_file(dir / "t3.bin", audio_sectors(90, 7));
        write_text(dir / "d.cue",
                   "FILE \"t1.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                   "FILE \"t2.bin\" BINARY\n TRACK 02 AUDIO\n  PREGAP 00:02:00\n  INDEX 01 00:00:00\n"
                   "FILE \"t3.bin\" BINARY\n TRACK 03 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:01:00\n");
    }
};

}  // namespace

TEST(DiscChd, LaysOutAndReadsLikeTheCueItCameFrom) {
    ThreeTrackDisc d;
    ASSERT_TRUE(chdman(d.dir / "d.cue", d.dir / "d.chd"));
    DiscImage cue, chd;
    ASSERT_TRUE(disc_image_open(&cue, d.dir / "d.cue"));
    ASSERT_TRUE(disc_image_open(&chd, d.dir / "d.chd"));
    ASSERT_NE(chd.chd, nullptr);
    // 19,584 is 8 frames of 2,448 bytes, each made of 2,352 bytes of sector data and 96 bytes of
    // subcode.
    EXPECT_EQ(chd.chd->frames_per_hunk, 8u) << "chdman's default hunk of 19,584 bytes";
    EXPECT_EQ(chd.path, d.dir / "d.chd");
    EXPECT_EQ(chd.volume_id, "TESTDISC");
    EXPECT_EQ(chd.root_dir_lba, cue.root_dir_lba);

    // Track 2 starts after the 150 unstored frames of PREGAP 00:02:00, and its 50 sectors end
    // where track 3's file begins. t3 is therefore the start of track 3's pregap, and INDEX 01
    // comes 75 frames later.
    const uint32_t t2 = d.n + 150, t3 = t2 + 50;
    ASSERT_EQ(chd.tracks.size(), 3u);
    // The fields are number, audio flag, start (INDEX 01) and pregap start. With n = 200, track 2
    // would be {2, 1, 350, 200} and track 3 {3, 1, 475, 400}.
    const DiscTrack want[] = {{1, 0, 0, 0}, {2, 1, t2, d.n}, {3, 1, t3 + 75, t3}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(chd.tracks[i].number, want[i].number) << i;
        EXPECT_EQ(chd.tracks[i].audio, want[i].audio) << i;
        EXPECT_EQ(chd.tracks[i].start, want[i].start) << i;
        EXPECT_EQ(chd.tracks[i].pregap_start, want[i].pregap_start) << i;
        EXPECT_EQ(cue.tracks[i].start, want[i].start) << i;
        EXPECT_EQ(cue.tracks[i].pregap_start, want[i].pregap_start) << i;
    }
    // Asserted rather than expected, since the frame loop below runs up to this bound.
    ASSERT_EQ(disc_image_leadout(&chd), t3 + 90);
    EXPECT_EQ(disc_image_leadout(&cue), t3 + 90);

    // Every frame agrees, audio included (the CHD keeps samples big-endian; reads swap back).
    uint8_t a[2352], b[2352];
    for (uint32_t lba = 0; lba < t3 + 90; lba++) {
        ASSERT_TRUE(disc_image_read_2352(&cue, lba, a)) << lba;
        ASSERT_TRUE(disc_image_read_2352(&chd, lba, b)) << lba;
        ASSERT_EQ(std::memcmp(a, b, 2352), 0) << "frame at lba " << lba;
    }
    // The 2048-byte read has to pick the user data out of a raw Mode 2 frame, so the result is
    // compared with the ISO the track was built from.
    for (uint32_t lba = 0; lba < d.n; lba++) {
        ASSERT_TRUE(disc_image_read_2048(&chd, lba, b)) << lba;
        ASSERT_EQ(std::memcmp(b, d.iso.data() + size_t(lba) * 2048, 2048), 0) << "user data at lba " << lba;
    }
    // 99 is none of the types expected below, so a read that succeeds without storing a type is
    // caught.
    uint32_t type = 99;
    ASSERT_TRUE(chd_disc_read_raw(chd.chd, t2 + 1, b, &type));
    EXPECT_EQ(type, 7u);
    ASSERT_TRUE(chd_disc_read_raw(chd.chd, d.n + 3, b, &type));
    EXPECT_EQ(type, 7u) << "the unstored pregap belongs to the audio track";
    for (int i = 0; i < 2352; i++) ASSERT_EQ(b[i], 0) << "an unstored pregap reads as silence";
    ASSERT_TRUE(chd_disc_read_raw(chd.chd, 0, b, &type));
    EXPECT_EQ(type, 6u) << "MODE2_RAW";
    EXPECT_FALSE(disc_image_read_2352(&chd, t3 + 90, b)) << "the lead-out";

    uint8_t qa[12], qb[12], built = 0;
    // One LBA for each kind of position: the start of the disc, the last pregap frame of track 2,
    // its first INDEX 01 frame, track 3's stored pregap (10 is below 75) and track 3 after its
    // INDEX 01.
    for (uint32_t lba : {0u, t2 - 1, t2, t3 + 10, t3 + 80}) {
        ASSERT_TRUE(disc_image_build_subq(&cue, lba, qa, &built));
        ASSERT_TRUE(disc_image_build_subq(&chd, lba, qb, &built));
        EXPECT_EQ(std::memcmp(qa, qb, 12), 0) << lba;
    }
}

TEST(DiscChd, InspectionMatchesTheCue) {
    ThreeTrackDisc d;
    ASSERT_TRUE(chdman(d.dir / "d.cue", d.dir / "d.chd"));
    // The CRC covers the 2352-byte frames of every LBA, silences included.
    DiscImage cue;
    ASSERT_TRUE(disc_image_open(&cue, d.dir / "d.cue"));
    // The running form of CRC-32 starts from all ones, takes frame after frame and is inverted at
    // the end, which is why ~crc is the value passed and compared below.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t f[2352];
    for (uint32_t lba = 0; lba < disc_image_leadout(&cue); lba++) {
        ASSERT_TRUE(disc_image_read_2352(&cue, lba, f));
        crc = crc32_update(crc, f, sizeof f);
    }
    DiscInspection c = disc_inspect(d.dir / "d.cue", "", 0, false, false, nullptr);
    DiscInspection h = disc_inspect(d.dir / "d.chd", "SLUS-00004", ~crc, true, true, nullptr);
    EXPECT_EQ(h.toc_ok, 1);
    EXPECT_EQ(h.track_count, 3);
    EXPECT_EQ(h.toc_fingerprint, c.toc_fingerprint);
    EXPECT_EQ(h.file_opened, 1);
    EXPECT_EQ(h.iso_header_found, 1);
    EXPECT_EQ(h.volume_id, "TESTDISC");
    EXPECT_EQ(h.serial, "SLUS-00004");
    EXPECT_EQ(h.serial_matched, 1);
    EXPECT_EQ(h.region, "NTSC-U");
    EXPECT_EQ(h.crc_computed, 1);
    EXPECT_EQ(h.image_crc32, ~crc);
    EXPECT_EQ(h.crc_matched, 1);
    EXPECT_EQ(h.message, "");
}

TEST(DiscChd, UserDataOffsetsPerTrackType) {
    TempDir dir;
    Bytes iso = make_boot_iso();
    // The second argument picks the sector mode. Mode 1 frames hold user data from byte 16 and
    // Mode 2 Form 1 frames from byte 24, so this covers an offset that the three-track disc does
    // not use.
    write_file(dir / "m1.bin", raw_from_iso(iso, 1));
    write_text(dir / "m1.cue", "FILE \"m1.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n");
    ASSERT_TRUE(chdman(dir / "m1.cue", dir / "m1.chd"));
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "m1.chd"));
    uint8_t b[2048];
    uint32_t type = 99;
    uint8_t raw[2352];
    ASSERT_TRUE(chd_disc_read_raw(img.chd, 16, raw, &type));
    EXPECT_EQ(type, 1u) << "MODE1_RAW";
    ASSERT_TRUE(disc_image_read_2048(&img, 16, b));
    EXPECT_EQ(std::memcmp(b, iso.data() + 16 * 2048, 2048), 0);
    EXPECT_EQ(img.volume_id, "TESTDISC");

    // Cooked tracks keep only the user data in each frame: MODE1 from a 2048-byte image.
    write_file(dir / "c.iso", iso);
    write_text(dir / "c.cue", "FILE \"c.iso\" BINARY\n TRACK 01 MODE1/2048\n  INDEX 01 00:00:00\n");
    ASSERT_TRUE(chdman(dir / "c.cue", dir / "c.chd"));
    DiscImage cooked;
    ASSERT_TRUE(disc_image_open(&cooked, dir / "c.chd"));
    // type still holds 1 from the earlier read, so a 0 here shows that this call stored it.
    ASSERT_TRUE(chd_disc_read_raw(cooked.chd, 16, raw, &type));
    EXPECT_EQ(type, 0u) << "MODE1";
    for (uint32_t lba = 0; lba < uint32_t(iso.size() / 2048); lba++) {
        ASSERT_TRUE(disc_image_read_2048(&cooked, lba, b));
        ASSERT_EQ(std::memcmp(b, iso.data() + size_t(lba) * 2048, 2048), 0) << lba;
    }
    EXPECT_EQ(cooked.volume_id, "TESTDISC");
}

TEST(DiscChd, DamagedFilesAreRefused) {
    ThreeTrackDisc d;
    ASSERT_TRUE(chdman(d.dir / "d.cue", d.dir / "d.chd"));
    Bytes whole = read_file(d.dir / "d.chd");
    // 60 bytes is less than the 124 bytes of a version 5 CHD header.
    write_file(d.dir / "short.chd", Bytes(whole.begin(), whole.begin() + 60));
    write_file(d.dir / "noise.chd", pattern_bytes(5000, 2));
    for (const char* name : {"short.chd", "noise.chd", "missing.chd"}) {
        DiscImage img;
        EXPECT_FALSE(disc_image_open(&img, d.dir / name)) << name;
        // A refused open must leave nothing half set: no open flag, no CHD state and no tracks.
        EXPECT_EQ(img.is_open, 0) << name;
        EXPECT_EQ(img.chd, nullptr) << name;
        EXPECT_TRUE(img.tracks.empty()) << name;
    }
    DiscInspection r = disc_inspect(d.dir / "noise.chd", "", 0, false, false, nullptr);
    EXPECT_EQ(r.toc_ok, 0);
    EXPECT_EQ(r.message, "Could not open or decode the CHD disc image.");
    EXPECT_EQ(r.netplay_ok, 1) << "no netplay check for CHD images";

    // Damage inside the compressed hunks: the hunks hit fail to read, every time (nothing stale
    // is served from the one-hunk cache), and the intact ones still read.
    Bytes bad = whole;
    // XOR with a nonzero value changes each of these 64 bytes. The range has to fall in hunk data,
    // and the successful open below confirms that it missed the header and map.
    for (size_t i = bad.size() / 2; i < bad.size() / 2 + 64; i++) bad[i] ^= 0x5A;
    write_file(d.dir / "bad.chd", bad);
    DiscImage cue, broken;
    ASSERT_TRUE(disc_image_open(&cue, d.dir / "d.cue"));
    ASSERT_TRUE(disc_image_open(&broken, d.dir / "bad.chd")) << "the header and map are intact";
    {
        uint8_t a[2352], b[2352];
        int failed = 0;
        for (uint32_t lba = 0; lba < disc_image_leadout(&broken); lba++) {
            ASSERT_TRUE(disc_image_read_2352(&cue, lba, a));
            // Frames fail by hunk: with 8 frames to a hunk, one damaged hunk loses eight
            // consecutive LBAs. The immediate retry would expose a cache that marks a hunk as
            // loaded before its decoding has succeeded.
            if (!disc_image_read_2352(&broken, lba, b)) {
                failed++;
                EXPECT_FALSE(disc_image_read_2352(&broken, lba, b)) << "a failed hunk is read again, and fails again";
                continue;
            }
            EXPECT_EQ(std::memcmp(a, b, 2352), 0) << "lba " << lba;
        }
        // Without this check the test would also pass if the damage touched nothing that is read.
        EXPECT_GT(failed, 0);
    }

    // Reopening a CHD image with a plain image releases the CHD state.
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, d.dir / "d.chd"));
    // disc_image_open takes t1.bin as it is and gives one track, although d.cue beside it lists
    // three.
    ASSERT_TRUE(disc_image_open(&img, d.dir / "t1.bin"));
    EXPECT_EQ(img.chd, nullptr);
    EXPECT_EQ(img.tracks.size(), 1u);
}
