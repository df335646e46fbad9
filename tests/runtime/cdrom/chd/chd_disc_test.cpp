// CHD images as discs: chdman's image of a cue/bin fixture reads like the cue image at every LBA
// (2048- and 2352-byte reads), with the same tracks and TOC fingerprint.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/cdrom/chd/cd_ecc.h"
#include "runtime/cdrom/chd/cd_fixture.h"
#include "runtime/cdrom/chd/chd_writer.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_inspect.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/disc_testlib.h"

namespace {

// Ties init and close to scope, so an ASSERT that leaves a test early still closes the image.
// Close also runs after a failed open.
struct OpenDisc {
    DiscImage img;
    OpenDisc() { disc_image_init(&img); }
    ~OpenDisc() { disc_image_close(&img); }
};

// A bootable ISO as mode 2 sectors with full parity (so chdman drops and we rebuild it), then an
// audio track with a stored INDEX 00 part.
void write_boot_disc(const std::string& dir, uint32_t* data_sectors) {
    // ASSERT macros need a function that returns void, which is why the sector count goes back
    // through a pointer.
    Bytes data = raw_from_iso(make_boot_iso(), 2);
    ASSERT_FALSE(data.empty());
    for (size_t at = 0; at + 2352 <= data.size(); at += 2352) cd_ecc_generate(&data[at]);
    *data_sectors = uint32_t(data.size() / 2352);
    const Bytes audio = pattern_bytes(size_t(120) * 2352, 77);
    Bytes bin = data;
    bin.insert(bin.end(), audio.begin(), audio.end());
    write_file(dir + "/game.bin", bin);
    // INDEX 00 to INDEX 01 spans 75 sectors, one second, all of it present in the bin. That leaves
    // 45 of the 120 audio sectors from INDEX 01 on.
    const uint32_t a0 = *data_sectors, a1 = a0 + 75;
    auto msf = [](uint32_t s) {
        char b[16];
        std::snprintf(b, sizeof b, "%02u:%02u:%02u", s / 4500, (s / 75) % 60, s % 75);
        return std::string(b);
    };
    write_text(dir + "/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                  "  TRACK 02 AUDIO\n    INDEX 00 " + msf(a0) + "\n    INDEX 01 " + msf(a1) + "\n");
}

}  // namespace

TEST(ChdDisc, ReadsLikeTheCueImageAtEveryLba) {
    TempDir tmp;
    uint32_t data_sectors = 0;
    write_boot_disc(tmp.path, &data_sectors);
    ASSERT_FALSE(chdman_path().empty()) << "chdman (Debian package mame-tools) is not installed";

    // Stays open across the whole codec loop as the reference, while each CHD is opened and closed
    // within its own pass.
    OpenDisc cue;
    ASSERT_TRUE(disc_image_open(&cue.img, tmp / "game.cue"));
    const DiscInspection cue_insp = disc_inspect(tmp / "game.cue", "", 0, false, false, nullptr);
    ASSERT_TRUE(cue_insp.toc_ok) << cue_insp.message;

    // The first entry lets chdman choose among three codecs for each hunk, and the others force a
    // single codec or none. The commas may stay in the file name because run_chdman uses no shell.
    for (const char* codecs : {"cdlz,cdzl,cdfl", "cdzl", "cdfl", "none"}) {
        const std::string chd = tmp / (std::string("game-") + codecs + ".chd");
        std::string log;
        ASSERT_TRUE(run_chdman({"createcd", "-f", "-c", codecs, "-i", tmp / "game.cue", "-o", chd}, &log))
            << log;
        OpenDisc disc;
        ASSERT_TRUE(disc_image_open(&disc.img, chd)) << codecs;
        EXPECT_EQ(disc_image_leadout(&disc.img), disc_image_leadout(&cue.img)) << codecs;
        ASSERT_EQ(disc_image_track_count(&disc.img), disc_image_track_count(&cue.img)) << codecs;
        // Checks both track starts, since the INDEX 00 part makes them differ for the audio track
        // if the CHD metadata is read correctly.
        for (uint32_t t = 1; t <= 2; ++t) {
            EXPECT_EQ(disc_image_track_start(&disc.img, t), disc_image_track_start(&cue.img, t)) << codecs << t;
            EXPECT_EQ(disc_image_track_start2(&disc.img, t), disc_image_track_start2(&cue.img, t)) << codecs << t;
            EXPECT_EQ(disc_image_track_is_audio(&disc.img, t), disc_image_track_is_audio(&cue.img, t)) << codecs;
        }
        EXPECT_EQ(disc.img.volume_id, cue.img.volume_id) << codecs;
        EXPECT_FALSE(cue.img.volume_id.empty());
        EXPECT_FALSE(cue_insp.serial.empty());

        // The two LBAs from the lead-out on need only behave alike in both images; the loop
        // doesn't demand that they fail.
        const uint32_t end = disc_image_leadout(&cue.img) + 2;   // and past the lead-out
        for (uint32_t lba = 0; lba < end; ++lba) {
            uint8_t a[2352], b[2352];
            // Both buffers get the same fill so that the comparison also holds for bytes a failed
            // read leaves alone, and shows up a read that fails in one image but writes there.
            std::memset(a, 0x11, sizeof a);
            std::memset(b, 0x11, sizeof b);
            const bool ra = disc_image_read_2352(&cue.img, lba, a), rb = disc_image_read_2352(&disc.img, lba, b);
            ASSERT_EQ(ra, rb) << codecs << " 2352 at LBA " << lba;
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << codecs << " 2352 at LBA " << lba;
            // Audio sectors are asked for 2048 bytes too. The two images must agree on the result,
            // whether that is success or failure.
            const bool sa = disc_image_read_2048(&cue.img, lba, a), sb = disc_image_read_2048(&disc.img, lba, b);
            ASSERT_EQ(sa, sb) << codecs << " 2048 at LBA " << lba;
            ASSERT_EQ(0, std::memcmp(a, b, 2048)) << codecs << " 2048 at LBA " << lba;
        }

        const DiscInspection insp = disc_inspect(chd, "", 0, false, false, nullptr);
        EXPECT_TRUE(insp.toc_ok) << codecs << ": " << insp.message;
        EXPECT_EQ(insp.toc_fingerprint, cue_insp.toc_fingerprint) << codecs;
        EXPECT_EQ(insp.serial, cue_insp.serial) << codecs;
    }
}

// Images the disc layer must refuse (or fail to read) without crashing.
TEST(ChdDisc, RefusesBadChdImages) {
    TempDir tmp;
    // Stores the zeros uncompressed (kind 4) with a matching CRC, so a refusal comes from the
    // fault under test and not from the hunk itself.
    auto zero_hunk = [](uint32_t bytes) {
        TestHunk h;
        h.kind = 4;
        h.payload.assign(bytes, 0);
        h.crc = test_crc16(h.payload.data(), h.payload.size());
        return h;
    };
    struct Case {
        const char* name;
        TestChdSpec spec;
    };
    std::vector<Case> cases;
    {
        TestChdSpec s;   // hunks of 4096 bytes: not whole frames
        // A CD frame in a CHD takes 2448 bytes, and 4096 is no multiple of that.
        s.hunk_bytes = s.unit_bytes = 4096;
        s.metadata = {{0x43485432, test_cht2(1, "MODE1_RAW", 4)}};
        s.hunks = {zero_hunk(4096)};
        cases.push_back({"hunk size 4096", s});
    }
    {
        TestChdSpec s;
        s.metadata = {{0x43485432, test_cht2(2, "MODE1_RAW", 8)}};
        s.hunks = {zero_hunk(s.hunk_bytes)};
        cases.push_back({"first track numbered 2", s});
    }
    {
        TestChdSpec s;
        s.metadata = {{0x43485432, test_cht2(1, "MODE1_RAW", 8)}};
        s.hunks = {zero_hunk(s.hunk_bytes)};
        s.parent = true;
        cases.push_back({"parent", s});
    }
    for (const Case& c : cases) {
        write_file(tmp / "bad.chd", build_test_chd(c.spec));
        // Declared inside the loop so that the image is closed before the next case overwrites
        // bad.chd.
        OpenDisc d;
        EXPECT_FALSE(disc_image_open(&d.img, tmp / "bad.chd")) << c.name;
        EXPECT_FALSE(d.img.is_open) << c.name;
    }
    // Truncated: the hunk map is gone.
    TestChdSpec s;
    s.metadata = {{0x43485432, test_cht2(1, "MODE1_RAW", 16)}};
    s.hunks = {zero_hunk(s.hunk_bytes), zero_hunk(s.hunk_bytes)};
    Bytes whole = build_test_chd(s);
    // The map is written behind the hunk data, so keeping only the first half of the file loses
    // it.
    write_file(tmp / "cut.chd", Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    OpenDisc cut;
    EXPECT_FALSE(disc_image_open(&cut.img, tmp / "cut.chd"));

    // A hunk that fails its check fails every read of it; the other hunk still reads.
    s.hunks[1].crc ^= 0x8000;
    // The image has to open here, because the hunk CRC is checked only when the hunk is read.
    write_file(tmp / "crc.chd", build_test_chd(s));
    OpenDisc d;
    ASSERT_TRUE(disc_image_open(&d.img, tmp / "crc.chd"));
    uint8_t buf[2352];
    // LBA 9 is in hunk 1 (frames 8 to 15) and LBA 1 in hunk 0. The second round shows that the
    // failed hunk was not kept as if it were good, and that the good read in between did not hide
    // the failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(disc_image_read_2352(&d.img, 9, buf));
        EXPECT_TRUE(disc_image_read_2352(&d.img, 1, buf));
    }
}
