/*
 * Checks how disc_image_open turns an ISO, a BIN or a CUE sheet into tracks and sector ranges, and
 * how reads by LBA follow that layout. The tests build small images in temporary folders, many
 * from tagged sectors that record their file and sector number, so a read can be traced back to
 * its source. Others cover images that must be refused, reopening and closing one DiscImage, and a
 * file that shrinks while open. The separate disc_open_track_file probe and the path extension
 * test are checked at the end.
 */
#include "runtime/cdrom/disc_image.h"

#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/disc_testlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

struct Fixture {
    TempDir dir;
    Bytes iso = make_boot_iso();
    // LBAs count from 0, so this is also the lead-out of an image that holds only this ISO.
    uint32_t sectors() const { return uint32_t(iso.size() / 2048); }
};

}  // namespace

TEST(DiscImage, PlainIsoIsOneDataTrack) {
    Fixture fx;
    // Sector 16 is read below, so the image has to be longer than that.
    ASSERT_GT(fx.sectors(), 20u);
    Bytes with_tail = fx.iso;
    with_tail.resize(with_tail.size() + 100, 0x55);  // a partial sector is not part of the disc
    write_file(fx.dir / "game.iso", with_tail);

    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, fx.dir / "game.iso"));
    ASSERT_EQ(img.tracks.size(), 1u);
    EXPECT_EQ(img.tracks[0].number, 1u);
    EXPECT_EQ(img.tracks[0].audio, 0);
    EXPECT_EQ(img.tracks[0].start, 0u);
    EXPECT_EQ(img.tracks[0].pregap_start, 0u);
    EXPECT_EQ(disc_image_leadout(&img), fx.sectors());
    EXPECT_EQ(img.volume_id, "TESTDISC");
    EXPECT_NE(img.root_dir_lba, 0u);
    EXPECT_EQ(img.root_dir_size % 2048, 0u);
    EXPECT_EQ(img.path, fx.dir / "game.iso");

    uint8_t buf[2352];
    // 16 * 2048 = 32768, where an ISO9660 disc keeps its primary volume descriptor.
    ASSERT_TRUE(disc_image_read_2048(&img, 16, buf));
    EXPECT_EQ(std::memcmp(buf, fx.iso.data() + 32768, 2048), 0);
    EXPECT_FALSE(disc_image_read_2352(&img, 16, buf)) << "no frame is made up for 2048-byte images";
    EXPECT_FALSE(disc_image_read_2048(&img, fx.sectors(), buf)) << "the lead-out is not a sector";
}

// Each case gives file sizes, a cue sheet and the layout expected from it. Cue times are
// minutes:seconds:frames at 75 frames a second, measured within the current file, while the
// expected values are disc LBAs, which also count inserted silence and the files before.
TEST(DiscImage, CueLayouts) {
    struct Probe { uint32_t lba; int at; };  // at: -1 silence, else file*65536+sector
    struct Case {
        const char* name;
        // Counted in 2352-byte sectors, whatever sector size the image later assigns to the file.
        // The last case depends on the difference.
        std::vector<uint32_t> file_sectors;  // a.bin, b.bin, ...
        const char* cue;
        // Each entry is number, audio flag, start LBA and pregap start LBA. The last two are equal
        // for a track without a pregap.
        std::vector<DiscTrack> tracks;
        // Stored sectors plus silence. The case that combines a postgap with an INDEX 00 in the
        // earlier file has 100 + 10 + 50 = 160.
        uint32_t leadout;
        // The last case also uses -2, for LBAs that belong to a file but have no raw frame to
        // give.
        std::vector<Probe> probes;
    };
    // B is file number 1 times 65536, so B + 49 means sector 49 of b.bin and A + 74 means sector
    // 74 of a.bin.
    const int A = 0, B = 65536;
    // In the PREGAP case INDEX 01 00:02:00 is sector 150 of a.bin and 150 silent frames go in
    // before it, so the pregap starts at LBA 150 and the track at 300, where file sector 150 is
    // read. In the first postgap case 10 silent frames follow sector 74, so INDEX 01 00:01:00
    // (sector 75) lands on LBA 85. In the last case 30 * 2352 / 2048 gives 34 whole sectors, so
    // the lead-out is 20 + 34 = 54.
    const Case cases[] = {
        {"index 00 and 01 in one file",
         {400},
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "TRACK 02 AUDIO\nINDEX 00 00:03:00\nINDEX 01 00:05:00\n",
         {{1, 0, 0, 0}, {2, 1, 375, 225}},
         400,
         {{0, A + 0}, {224, A + 224}, {225, A + 225}, {375, A + 375}, {399, A + 399}}},
        {"pregap inserts silence",
         {300},
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:02:00\n",
         {{1, 0, 0, 0}, {2, 1, 300, 150}},
         450,
         {{149, A + 149}, {150, -1}, {299, -1}, {300, A + 150}, {449, A + 299}}},
        {"two files follow each other",
         {100, 50},
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {{1, 0, 0, 0}, {2, 1, 100, 100}},
         150,
         {{99, A + 99}, {100, B + 0}, {149, B + 49}}},
        {"postgap between tracks of one file",
         {200},
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:10\n"
         "TRACK 02 AUDIO\nINDEX 01 00:01:00\n",
         {{1, 0, 0, 0}, {2, 1, 85, 85}},
         210,
         {{74, A + 74}, {75, -1}, {84, -1}, {85, A + 75}, {209, A + 199}}},
        {"postgap after the last track",
         {100},
         "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:00:05\n",
         {{1, 1, 0, 0}},
         105,
         {{99, A + 99}, {100, -1}, {104, -1}}},
        // The pregap of track 2 sits at the end of a.bin; its INDEX 01 starts b.bin.
        {"index 00 in the file before index 01",
         {100, 50},
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "TRACK 02 AUDIO\nINDEX 00 00:01:00\nFILE b.bin BINARY\nINDEX 01 00:00:00\n"
         "TRACK 03 AUDIO\nINDEX 00 00:00:40\nINDEX 01 00:00:45\n",
         {{1, 0, 0, 0}, {2, 1, 100, 75}, {3, 1, 145, 140}},
         150,
         {{74, A + 74}, {75, A + 75}, {99, A + 99}, {100, B + 0}, {139, B + 39}, {140, B + 40}, {149, B + 49}}},
        // With a postgap on track 1 the silence comes before track 2's pregap.
        {"index 00 in the earlier file after a postgap",
         {100, 50},
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:10\n"
         "TRACK 02 AUDIO\nINDEX 00 00:01:00\nFILE b.bin BINARY\nINDEX 01 00:00:02\n",
         {{1, 0, 0, 0}, {2, 1, 112, 85}},
         160,
         {{74, A + 74}, {75, -1}, {84, -1}, {85, A + 75}, {109, A + 99}, {110, B + 0}, {112, B + 2}, {159, B + 49}}},
        // b.bin declares no size and has no sync pattern: 2048-byte sectors, no raw frames.
        {"a file without tracks is still laid out",
         {20, 30},
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\n",
         {{1, 0, 0, 0}},
         20 + 30 * 2352 / 2048,
         {{19, A + 19}, {20, -2}, {53, -2}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // File i gets the letter 'a' + i as its name and i as its tag, which ties the file names
        // in the cue to the file numbers in the probes.
        for (size_t i = 0; i < c.file_sectors.size(); i++)
            write_file(dir / (std::string(1, char('a' + i)) + ".bin"), tagged_sectors(uint8_t(i), c.file_sectors[i]));
        write_text(dir / "disc.cue", c.cue);
        DiscImage img;
        ASSERT_TRUE(disc_image_open(&img, dir / "disc.cue")) << c.name;
        EXPECT_EQ(disc_image_leadout(&img), c.leadout) << c.name;
        ASSERT_EQ(img.tracks.size(), c.tracks.size()) << c.name;
        for (size_t i = 0; i < c.tracks.size(); i++) {
            EXPECT_EQ(img.tracks[i].number, c.tracks[i].number) << c.name << " track " << i;
            EXPECT_EQ(img.tracks[i].audio, c.tracks[i].audio) << c.name << " track " << i;
            EXPECT_EQ(img.tracks[i].start, c.tracks[i].start) << c.name << " track " << i;
            EXPECT_EQ(img.tracks[i].pregap_start, c.tracks[i].pregap_start) << c.name << " track " << i;
            // These lookups take the track number from the sheet, not the index into tracks.
            EXPECT_EQ(disc_image_track_start(&img, c.tracks[i].number), c.tracks[i].start);
            EXPECT_EQ(disc_image_track_start2(&img, c.tracks[i].number), c.tracks[i].pregap_start);
            EXPECT_EQ(disc_image_track_is_audio(&img, c.tracks[i].number), c.tracks[i].audio);
        }
        // The ranges tile [0, lead-out).
        uint32_t next = 0;
        // next holds the LBA where the following range must begin, so a hole, an overlap or an
        // empty range shows up at the range that causes it.
        for (const SectorRange& r : img.ranges) {
            EXPECT_EQ(r.first_lba, next) << c.name;
            EXPECT_GT(r.count, 0u) << c.name;
            next = r.first_lba + r.count;
        }
        EXPECT_EQ(next, c.leadout) << c.name;
        for (const Probe& p : c.probes) EXPECT_EQ(tagged_origin(img, p.lba), p.at) << c.name << " lba " << p.lba;
        uint8_t z[2048];
        EXPECT_FALSE(disc_image_read_2048(&img, c.leadout, z)) << c.name;
        // An unknown track number gives 0. That is also where track 1 starts, so the value alone
        // does not tell the two apart.
        EXPECT_EQ(disc_image_track_start(&img, 42), 0u);
    }
}

TEST(DiscImage, RefusesDamagedImages) {
    std::string overflow = "FILE a.bin BINARY\n";
    // One PREGAP of 3700 minutes is 3700 * 60 * 75 = 16,650,000 frames. 300 of them make
    // 4,995,000,000, more than a 32-bit LBA can count (4,294,967,295); the sum passes that limit
    // at track 258. a.bin keeps its 20 sectors, so the excess comes from the gaps alone.
    for (int t = 1; t <= 300; t++)
        overflow += "TRACK " + std::to_string(t) + " AUDIO\nPREGAP 3700:00:00\nINDEX 01 00:00:00\n";
    struct Case { const char* name; std::string cue; bool make_empty_b; };
    // gone.bin declares no track, yet it still has to exist, because a file without tracks takes
    // up LBAs too.
    const Case cases[] = {
        {"sizes disagree in one file",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 MODE1/2048\nINDEX 01 00:00:10\n", false},
        {"2336-byte sectors", "FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", false},
        {"missing track file", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE gone.bin BINARY\n", false},
        {"WAVE payload", "FILE a.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", false},
        {"no FILE", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", false},
        {"empty track file", "FILE b.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", true},
        {"gaps beyond the LBA space", overflow, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // With 20 sectors, INDEX 01 00:00:10 in the first case lies inside the file, which leaves
        // the two sector sizes as the conflict.
        write_file(dir / "a.bin", tagged_sectors(0, 20));
        if (c.make_empty_b) write_file(dir / "b.bin", {});
        write_text(dir / "d.cue", c.cue);
        DiscImage img;
        EXPECT_FALSE(disc_image_open(&img, dir / "d.cue")) << c.name;
        // A refused open leaves the image closed, with no files or tracks, and the lead-out of
        // such an image is 0.
        EXPECT_EQ(img.is_open, 0) << c.name;
        EXPECT_TRUE(img.files.empty()) << c.name;
        EXPECT_TRUE(img.tracks.empty()) << c.name;
        EXPECT_EQ(disc_image_leadout(&img), 0u) << c.name;
    }
    TempDir dir;
    DiscImage img;
    EXPECT_FALSE(disc_image_open(&img, dir / "missing.bin"));
    EXPECT_FALSE(disc_image_open(&img, dir.path)) << "a folder";
    write_file(dir / "empty.iso", {});
    // An empty file is refused, whereas the 10-byte file in the next test opens with no sectors.
    EXPECT_FALSE(disc_image_open(&img, dir / "empty.iso"));
    // Named pipes where files are expected are refused at once instead of waiting for a writer.
    ASSERT_TRUE(make_fifo(dir / "pipe.iso"));
    EXPECT_FALSE(disc_image_open(&img, dir / "pipe.iso"));
    ASSERT_TRUE(make_fifo(dir / "pipe.bin"));
    write_text(dir / "pipe.cue", "FILE pipe.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_FALSE(disc_image_open(&img, dir / "pipe.cue"));
    uint8_t raw = 0;
    // The probe has to refuse the pipe named by the sheet as well, not just disc_image_open.
    EXPECT_FALSE(disc_open_track_file(dir / "pipe.cue", &raw));
}

TEST(DiscImage, TinyAndHeaderlessFiles) {
    TempDir dir;
    write_file(dir / "tiny.img", Bytes(10, 1));
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "tiny.img"));
    EXPECT_EQ(img.files[0].raw, 0);
    // 10 / 2048 rounds down to 0, so the image is open and has a track but no sector that can be
    // read.
    EXPECT_EQ(disc_image_leadout(&img), 0u);
    EXPECT_EQ(img.tracks.size(), 1u);
    EXPECT_TRUE(img.volume_id.empty());

    write_file(dir / "noise.bin", pattern_bytes(2352 * 40, 5));
    ASSERT_TRUE(disc_image_open(&img, dir / "noise.bin"));
    EXPECT_EQ(img.files[0].raw, 0) << "no sync pattern: 2048-byte sectors";
    // 94,080 / 2048 rounds down to 45. Sector 16 therefore exists but holds no volume descriptor,
    // so the fields checked next stay empty or 0.
    EXPECT_EQ(disc_image_leadout(&img), 2352u * 40 / 2048);
    EXPECT_TRUE(img.volume_id.empty());
    EXPECT_EQ(img.root_dir_lba, 0u);
    EXPECT_EQ(img.root_dir_size, 0u);
}

TEST(DiscImage, ReopenReleasesAndFailedReadsRecover) {
    Fixture fx;
    write_file(fx.dir / "game.bin", raw_from_iso(fx.iso, 2));
    write_file(fx.dir / "a.bin", tagged_sectors(0, 5));
    write_text(fx.dir / "two.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                   "FILE game.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, fx.dir / "two.cue"));
    EXPECT_EQ(img.files.size(), 2u);
    // Opening over an open image replaces its files and tracks instead of adding to them, with no
    // close needed in between.
    ASSERT_TRUE(disc_image_open(&img, fx.dir / "game.bin"));
    EXPECT_EQ(img.files.size(), 1u);
    EXPECT_EQ(img.tracks.size(), 1u);

    // The file shrinks under the open image: the read fails and the stream stays usable.
    std::filesystem::resize_file(fx.dir / "game.bin", 2352 * 10);
    uint8_t buf[2352];
    // Frames 0 to 9 remain. LBA 20 was inside the disc when it was opened but has no bytes behind
    // it now, while LBA 3 is still stored and must be readable after the two failures.
    EXPECT_FALSE(disc_image_read_2352(&img, 20, buf));
    EXPECT_FALSE(disc_image_read_2048(&img, 20, buf));
    EXPECT_TRUE(disc_image_read_2352(&img, 3, buf));

    disc_image_close(&img);
    EXPECT_EQ(img.is_open, 0);
    // The LBA that could be read a moment ago is refused after the close, although its file is
    // still there.
    EXPECT_FALSE(disc_image_read_2352(&img, 3, buf));
}

TEST(DiscImage, ProbesTheDataFile) {
    Fixture fx;
    write_file(fx.dir / "game.bin", raw_from_iso(fx.iso, 2));
    write_file(fx.dir / "game.iso", fx.iso);
    write_file(fx.dir / "t.bin", tagged_sectors(0, 3));
    write_text(fx.dir / "t.cue", "FILE t.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_text(fx.dir / "bad.cue", "FILE t.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n");
    // 9 is neither possible answer, so the first check shows that raw was written. The expected
    // values then go 1, 0, 1, so a value left over from the call before would be noticed.
    uint8_t raw = 9;
    ASSERT_TRUE(disc_open_track_file(fx.dir / "game.bin", &raw));
    EXPECT_EQ(raw, 1);
    ASSERT_TRUE(disc_open_track_file(fx.dir / "game.iso", &raw));
    EXPECT_EQ(raw, 0);
    ASSERT_TRUE(disc_open_track_file(fx.dir / "t.cue", &raw));
    EXPECT_EQ(raw, 1) << "declared MODE2/2352, no sync needed";
    // t.bin exists and was accepted through t.cue, so the 2336-byte mode in this sheet is what
    // causes the refusal.
    EXPECT_FALSE(disc_open_track_file(fx.dir / "bad.cue", &raw));
    EXPECT_FALSE(disc_open_track_file(fx.dir / "none.bin", &raw));
    // game.bin was accepted above, so the null output pointer is the reason for failing here.
    EXPECT_FALSE(disc_open_track_file(fx.dir / "game.bin", nullptr));
}

TEST(DiscImage, PathExtension) {
    struct Case { const char* path; const char* ext; bool want; };
    // Letter case is ignored on both sides, and what counts is the last extension of the last path
    // component: "/a.cue/game" and "game.cue.bin" are not .cue files. A name made up of nothing
    // but the extension, as in "/a/.cue", does not count either, and "game.cuex" shows that a
    // matching prefix is not enough.
    const Case cases[] = {
        {"/a/Game.CUE", ".cue", true}, {"game.cue", ".CUE", true}, {"/a.cue/game", ".cue", false},
        {"/a/.cue", ".cue", false},    {"game.cue.bin", ".cue", false}, {"C:\\x.d\\game.Chd", ".chd", true},
        {"game", ".cue", false},       {"game.cuex", ".cue", false},
    };
    for (const Case& c : cases) EXPECT_EQ(path_has_extension(c.path, c.ext), c.want) << c.path << " " << c.ext;
}

