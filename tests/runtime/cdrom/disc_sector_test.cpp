/*
 * Checks sector reads and subchannel Q on images the tests build themselves. One ISO is wrapped as
 * Mode 1 and Mode 2 raw images and read through each form, and the user data must agree with the
 * plain ISO sector by sector. Tagged sectors then show where a pregap moves the file's content,
 * and a three-track sheet gives known Q frames whose checksum is recomputed here by a separate
 * bitwise routine.
 */
#include "runtime/cdrom/disc_sector.h"

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_testlib.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Fixture {
    TempDir dir;
    Bytes iso = make_boot_iso();
    uint32_t sectors() const { return uint32_t(iso.size() / 2048); }
};

// CRC-16 with polynomial 0x1021, high bit first, starting at 0. It works without a table so that
// it shares nothing with the code under test.
uint16_t crc16_bitwise(const uint8_t* d, int n) {
    uint16_t crc = 0;
    for (int i = 0; i < n; i++) {
        crc ^= uint16_t(d[i] << 8);
        for (int k = 0; k < 8; k++) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

}  // namespace

TEST(DiscSector, ReadsAgreeAcrossIsoBinAndCue) {
    Fixture fx;
    Bytes raw = raw_from_iso(fx.iso, 2);
    write_file(fx.dir / "game.iso", fx.iso);
    write_file(fx.dir / "game.bin", raw);
    write_file(fx.dir / "mode1.bin", raw_from_iso(fx.iso, 1));
    write_text(fx.dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    DiscImage iso, bin, cue, mode1;
    ASSERT_TRUE(disc_image_open(&iso, fx.dir / "game.iso"));
    ASSERT_TRUE(disc_image_open(&bin, fx.dir / "game.bin"));
    ASSERT_TRUE(disc_image_open(&cue, fx.dir / "game.cue"));
    ASSERT_TRUE(disc_image_open(&mode1, fx.dir / "mode1.bin"));
    EXPECT_EQ(bin.files[0].raw, 1) << "sync pattern found";
    for (DiscImage* d : {&bin, &cue, &mode1}) {
        EXPECT_EQ(disc_image_leadout(d), fx.sectors());
        EXPECT_EQ(d->volume_id, "TESTDISC");
        EXPECT_EQ(d->root_dir_lba, iso.root_dir_lba);
    }

    uint8_t a[2048], b[2048], c[2048], m[2048], fa[2352], fb[2352];
    // The ISO is the reference for user data and the raw buffer is the reference for whole frames.
    for (uint32_t lba = 0; lba < fx.sectors(); lba++) {
        ASSERT_TRUE(disc_image_read_2048(&iso, lba, a));
        ASSERT_TRUE(disc_image_read_2048(&bin, lba, b));
        ASSERT_TRUE(disc_image_read_2048(&cue, lba, c));
        ASSERT_TRUE(disc_image_read_2048(&mode1, lba, m)) << lba;
        EXPECT_EQ(std::memcmp(a, b, 2048), 0) << "bin lba " << lba;
        EXPECT_EQ(std::memcmp(a, c, 2048), 0) << "cue lba " << lba;
        EXPECT_EQ(std::memcmp(a, m, 2048), 0) << "mode 1 user data sits at byte 16, lba " << lba;
        ASSERT_TRUE(disc_image_read_2352(&bin, lba, fa));
        ASSERT_TRUE(disc_image_read_2352(&cue, lba, fb));
        EXPECT_EQ(std::memcmp(fa, raw.data() + size_t(lba) * 2352, 2352), 0) << "frame lba " << lba;
        EXPECT_EQ(std::memcmp(fa, fb, 2352), 0) << "cue frame lba " << lba;
    }
    // LBA 16 of a raw image is file bytes 37,656-39,703.
    ASSERT_TRUE(disc_image_read_2048(&bin, 16, b));
    // 16 * 2,352 is 37,632; the 24 bytes of sync, header and doubled subheader bring it to 37,656.
    EXPECT_EQ(std::memcmp(b, raw.data() + 37656, 2048), 0);
}

TEST(DiscSector, SilenceReadsAsZeros) {
    TempDir dir;
    write_file(dir / "a.bin", tagged_sectors(0, 10));
    // The PREGAP has no bytes in the file: LBA 0 to 4 are silence and the file's sector 0 appears
    // at LBA 5.
    write_text(dir / "d.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 00:00:05\nINDEX 01 00:00:00\n");
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "d.cue"));
    uint8_t buf[2352];
    // A nonzero fill proves both that the zeros were really written and that the bytes past 2,048
    // were left alone.
    std::memset(buf, 0x77, sizeof buf);
    ASSERT_TRUE(disc_image_read_2048(&img, 2, buf));
    for (int i = 0; i < 2048; i++) ASSERT_EQ(buf[i], 0);
    EXPECT_EQ(buf[2048], 0x77) << "only 2048 bytes written";
    EXPECT_EQ(tagged_origin(img, 4), -1);
    EXPECT_EQ(tagged_origin(img, 5), 0);
}

TEST(DiscSector, SubchannelQ) {
    TempDir dir;
    write_file(dir / "a.bin", tagged_sectors(0, 6000));
    // At 75 frames per second the INDEX 00 marks lie at sectors 1500 and 4500, and the INDEX 01
    // marks at 1650 and 4650.
    write_text(dir / "d.cue",
               "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
               "TRACK 02 AUDIO\nINDEX 00 00:20:00\nINDEX 01 00:22:00\n"
               "TRACK 03 AUDIO\nINDEX 00 01:00:00\nINDEX 01 01:02:00\n");
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "d.cue"));
    struct Case { uint32_t lba; uint8_t want[10]; };
    // Bytes are control and address, track, index, time within the track, absolute time and a
    // zero, with numbers in BCD. Absolute time is LBA plus 150: 1649 gives 1799, or 00:23:74.
    // Sectors in an INDEX 00 part still count for the previous track, so 4600 is track 2 at 4600 -
    // 1650 = 2950, or 00:39:25.
    const Case cases[] = {
        {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
        {1649, {0x41, 0x01, 0x01, 0x00, 0x21, 0x74, 0x00, 0x23, 0x74, 0x00}},   // track 2's INDEX 00 part
        {1650, {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00}},
        {4600, {0x01, 0x02, 0x01, 0x00, 0x39, 0x25, 0x01, 0x03, 0x25, 0x00}},   // track 3's INDEX 00 part
        {4650, {0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00}},
        {5999, {0x01, 0x03, 0x01, 0x00, 0x17, 0x74, 0x01, 0x21, 0x74, 0x00}},
    };
    for (const Case& c : cases) {
        uint8_t q[12];
        uint8_t built = 0;
        ASSERT_TRUE(disc_image_build_subq(&img, c.lba, q, &built)) << c.lba;
        EXPECT_EQ(built, 1);
        for (int i = 0; i < 10; i++) EXPECT_EQ(q[i], c.want[i]) << "lba " << c.lba << " byte " << i;
        // The checksum covers the ten bytes before it and is stored inverted, low byte first.
        uint16_t crc = uint16_t(~crc16_bitwise(q, 10));
        EXPECT_EQ(q[10], crc & 0xFF) << c.lba;
        EXPECT_EQ(q[11], crc >> 8) << c.lba;
    }
    uint8_t q[12], built = 0;
    // The file has 6,000 sectors, so 5999 is the last LBA with a Q frame.
    EXPECT_FALSE(disc_image_build_subq(&img, 6000, q, &built)) << "the lead-out";
    EXPECT_FALSE(disc_image_build_subq(&img, 0, q, nullptr));
    DiscImage closed;
    EXPECT_FALSE(disc_image_build_subq(&closed, 0, q, &built));
    // Refused calls leave the flag at the 0 it started with.
    EXPECT_EQ(built, 0);
}
