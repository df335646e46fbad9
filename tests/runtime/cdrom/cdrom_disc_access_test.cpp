// The controller's disc access layer: the image's own answers, a derived disc that appends a
// track or brings its own table of contents, the mod patches, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"

namespace {
// A fake derived disc: what the mod runtime would answer.
struct FakeDerived {
    // Zero means there is no appended track. The hooks are plain functions with no context
    // argument, so they read their settings from the one global object.
    uint32_t appended = 0;     // start of an appended track
    uint32_t limit = 0;        // end of the derived data
    uint32_t toc_tracks = 0;   // a derived table of contents
    // Entry 0 is the lead-out and entry n the start of track n.
    uint32_t toc_info[8] = {};
    int32_t own_lba = -1;      // the one LBA it serves itself
    // A raw read of map_from is sent on to map_to in the image; -1 turns the mapping off.
    int32_t map_from = -1, map_to = -1;
    int patches = 0;
} fake;

// Returns 1 when it served the sector and 0 to let the image answer. The fill byte 0xD5 shows a
// test where the data came from.
int fake_read_sector(int32_t lba, int raw, uint8_t* out, uint32_t length) {
    if (lba != fake.own_lba || length < (raw ? 2352u : 2048u)) return 0;
    std::memset(out, 0xD5, raw ? 2352 : 2048);
    return 1;
}
// Marks the first byte only, so byte 1 still tells whether the sector came from the derived disc
// or the image. The counter shows how often patching ran.
int fake_patch(int32_t, int, uint8_t* buffer, uint32_t) {
    ++fake.patches;
    buffer[0] = 0x5A;
    return 1;
}
// Has three answers: 1 when the buffer was filled, 2 when the caller must read the image at the
// LBA stored in mapped, and 0 when the sector is not covered.
int fake_raw_sector(int32_t lba, uint8_t* out, uint32_t, int32_t* mapped) {
    if (lba == fake.own_lba) {
        std::memset(out, 0xD5, 2352);
        return 1;
    }
    if (lba == fake.map_from) {
        *mapped = fake.map_to;
        return 2;
    }
    return 0;
}
// Can raise the image's lead-out but not lower it, so a limit of 0 leaves it unchanged.
uint32_t fake_limit(uint32_t n) { return std::max(n, fake.limit); }
uint32_t fake_appended() { return fake.appended; }
uint32_t fake_track_count() { return fake.toc_tracks; }
uint32_t fake_track_info(uint32_t i) { return i < 8 ? fake.toc_info[i] : 0; }

// Opens the same cue image twice, once through the access layer and once directly, so answers can
// be compared with the image's own. The derived-disc hooks are global and have to be put back
// after each test.
class CdromDiscAccess : public ::testing::Test {
protected:
    TempDir dir;
    DiscImage* img = nullptr;
    DiscImage own;   // the same image opened directly, for comparison
    void SetUp() override {
        std::string path = write_mixed_cue(dir);
        img = cdrom_disc_open(path.c_str());
        ASSERT_NE(img, nullptr);
        disc_image_init(&own);
        ASSERT_TRUE(disc_image_open(&own, path));
    }
    void TearDown() override {
        cdrom_disc_free(img);
        // Without this the fake hooks would stay installed for later tests, which expect the
        // image's own answers.
        cdrom_derived_ops_default();
        fake = FakeDerived{};
    }
    // Called after SetUp has opened the image and still takes effect, so the hooks are looked up
    // at each call and not at open. The initialiser depends on the order of the struct's fields.
    void install_fake() {
        cdrom_derived_ops = CdromDerivedDiscOps{fake_read_sector, fake_patch, fake_raw_sector, fake_limit,
                                                fake_appended, fake_track_count, fake_track_info};
    }
};
}  // namespace

TEST_F(CdromDiscAccess, WithoutADerivedDiscEveryAnswerIsTheImages) {
    EXPECT_EQ(cdrom_disc_track_count_toc(img), 3u);
    EXPECT_EQ(cdrom_disc_track_count_raw(img), 3u);
    for (uint32_t t = 1; t <= 3; ++t) {
        EXPECT_EQ(cdrom_disc_track_start_toc(img, t), disc_image_track_start(&own, t)) << t;
        EXPECT_EQ(cdrom_disc_track_start2_toc(img, t), disc_image_track_start2(&own, t)) << t;
        EXPECT_EQ(cdrom_disc_track_is_audio(img, t), disc_image_track_is_audio(&own, t)) << t;
    }
    EXPECT_EQ(cdrom_disc_track_start_toc(img, 2), MIXED_T2_START);
    EXPECT_EQ(cdrom_disc_track_start2_toc(img, 2), MIXED_T2_START2);
    EXPECT_EQ(cdrom_disc_leadout_toc(img), MIXED_LEADOUT);
    EXPECT_EQ(cdrom_disc_leadout_raw(img), MIXED_LEADOUT);
    // LBA 71 is the last sector before the lead-out at 72, which the final read of this test
    // expects to be refused.
    for (int32_t lba : {0, 7, 25, 71}) {
        uint8_t a[2352], b[2352];
        ASSERT_EQ(cdrom_disc_read_2352(img, lba, a, sizeof a), 1);
        ASSERT_TRUE(disc_image_read_2352(&own, uint32_t(lba), b));
        EXPECT_EQ(0, std::memcmp(a, b, 2352)) << lba;
        // With no derived disc, the unpatched raw path gives the same 2352 bytes as the ordinary
        // one.
        ASSERT_EQ(cdrom_disc_read_raw_any(img, lba, a, sizeof a), 1);
        EXPECT_EQ(0, std::memcmp(a, b, 2352)) << lba;
    }
    uint8_t c[2048];
    ASSERT_EQ(cdrom_disc_read_2048(img, 3, c, sizeof c), 1);
    EXPECT_EQ(Bytes(c, c + 2048), data_sector(3));
    EXPECT_EQ(cdrom_disc_read_2048(img, 72, c, sizeof c), 0) << "beyond the lead-out";
}

TEST_F(CdromDiscAccess, NoImageAnswersAnEmptyDrive) {
    // An empty drive counts one track, not zero, which is what GetTN reports without a disc.
    EXPECT_EQ(cdrom_disc_track_count_toc(nullptr), 1u);
    EXPECT_EQ(cdrom_disc_track_count_raw(nullptr), 1u);
    EXPECT_EQ(cdrom_disc_track_start_toc(nullptr, 1), 0u);
    EXPECT_EQ(cdrom_disc_track_is_audio(nullptr, 2), 0);
    EXPECT_EQ(cdrom_disc_leadout_toc(nullptr), 0u);
    uint8_t buf[2352];
    EXPECT_EQ(cdrom_disc_read_2352(nullptr, 0, buf, sizeof buf), 0);
    // This call has a valid image, so it is the null buffer that is refused.
    EXPECT_EQ(cdrom_disc_read_2048(img, 0, nullptr, 2048), 0);
}

TEST_F(CdromDiscAccess, ShortBuffersAreRefusedUntouched) {
    uint8_t buf[2352];
    // A known fill, so that even a partial write by a refused read would show in the final loop.
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(cdrom_disc_read_2048(img, 0, buf, 2047), 0);
    EXPECT_EQ(cdrom_disc_read_2352(img, 0, buf, 2351), 0);
    EXPECT_EQ(cdrom_disc_read_raw_any(img, 0, buf, 2351), 0);
    EXPECT_EQ(cdrom_disc_read_2352(img, -1, buf, 2352), 0) << "negative LBA";
    for (uint8_t b : buf) ASSERT_EQ(b, 0xCC);
}

TEST_F(CdromDiscAccess, AnAppendedTrackFollowsTheImagesTracks) {
    install_fake();
    fake.appended = 100;
    fake.limit = 130;
    fake.own_lba = 110;
    // The image's 3 tracks plus the appended one make 4, in both the table of contents and the raw
    // count.
    EXPECT_EQ(cdrom_disc_track_count_toc(img), 4u);
    EXPECT_EQ(cdrom_disc_track_count_raw(img), 4u);
    EXPECT_EQ(cdrom_disc_track_start_toc(img, 4), 100u);
    EXPECT_EQ(cdrom_disc_track_start2_toc(img, 4), 100u);
    EXPECT_EQ(cdrom_disc_track_start_toc(img, 2), MIXED_T2_START) << "image tracks unchanged";
    EXPECT_EQ(cdrom_disc_leadout_toc(img), 130u);
    EXPECT_EQ(cdrom_disc_leadout_raw(img), 130u);
    // Sectors: the derived disc's own, patched; the image's, patched too.
    uint8_t buf[2352];
    // LBA 110 lies between the appended start 100 and the limit 130. The length is a minimum, so a
    // 2352-byte buffer is accepted for a 2048-byte read.
    ASSERT_EQ(cdrom_disc_read_2048(img, 110, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[1], 0xD5);
    ASSERT_EQ(cdrom_disc_read_2048(img, 3, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[1], data_sector(3)[1]);
    // One patch for each of the two successful reads, wherever the sector came from.
    EXPECT_EQ(fake.patches, 2);
}

TEST_F(CdromDiscAccess, ADerivedTableOfContentsReplacesTheImages) {
    install_fake();
    // A nonzero count switches the table of contents to the derived one. The raw count and raw
    // lead-out go on describing the image.
    fake.toc_tracks = 2;
    fake.toc_info[0] = 500;
    fake.toc_info[2] = 300;
    fake.own_lba = 400;
    fake.map_from = 310;
    fake.map_to = 5;
    EXPECT_EQ(cdrom_disc_track_count_toc(img), 2u) << "the derived count even though the image has 3";
    EXPECT_EQ(cdrom_disc_track_count_raw(img), 3u);
    EXPECT_EQ(cdrom_disc_track_start_toc(img, 2), 300u);
    EXPECT_EQ(cdrom_disc_leadout_toc(img), 500u);
    EXPECT_EQ(cdrom_disc_leadout_raw(img), MIXED_LEADOUT);
    EXPECT_EQ(cdrom_disc_track_is_audio(img, 1), 0) << "track 1 of a derived table is data";
    EXPECT_EQ(cdrom_disc_track_is_audio(img, 2), 1);
    // Track 3 exists in the image but lies outside the derived table of 2, so it is not audio.
    EXPECT_EQ(cdrom_disc_track_is_audio(img, 3), 0);
    // Raw reads are placed by the derived disc and never patched.
    uint8_t buf[2352], want[2352];
    ASSERT_EQ(cdrom_disc_read_raw_any(img, 400, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 0xD5);
    // LBA 310 is mapped to 5, so the bytes must equal the image's own sector 5.
    ASSERT_EQ(cdrom_disc_read_raw_any(img, 310, buf, sizeof buf), 1);
    ASSERT_TRUE(disc_image_read_2352(&own, 5, want));
    EXPECT_EQ(0, std::memcmp(buf, want, 2352));
    // An uncovered sector fails and does not fall back to the image, unlike the reads with an
    // appended track.
    EXPECT_EQ(cdrom_disc_read_raw_any(img, 311, buf, sizeof buf), 0) << "not covered";
    EXPECT_EQ(fake.patches, 0);
}

TEST(CdromDiscOpen, MissingOrEmptyPathsGiveNothing) {
    TempDir dir;
    EXPECT_EQ(cdrom_disc_open((dir / "none.cue").c_str()), nullptr);
    EXPECT_EQ(cdrom_disc_open(""), nullptr);
    EXPECT_EQ(cdrom_disc_open(nullptr), nullptr);
    // Freeing null is allowed, so a caller need not test whether the open succeeded.
    cdrom_disc_free(nullptr);
}
