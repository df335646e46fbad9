// Asset-root match: one covering upload with an image for the palette in use, ambiguity,
// wrapping samples and where the sample lies inside a split upload.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/textures/asset_root.h"
#include "render/textures/asset_root_match.h"

namespace {

struct MatchTest : ::testing::Test {
    UploadTracker* t = tracker_create();
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x80000);
    ~MatchTest() override { tracker_destroy(t); }

    // Tracks an upload of w x h pixels whose content is seed; returns its crc.
    uint32_t upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t seed) {
        std::vector<uint16_t> px(size_t(w) * h, seed);
        uint32_t crc = 0;
        EXPECT_EQ(tracker_record_upload(t, x, y, w, h, px.data(), px.size(), &crc), 1);
        return crc;
    }
    void image(uint32_t upload_crc, uint32_t palette_crc, bool ambiguous = false) {
        ReplacementFile f;
        f.upload_crc = upload_crc;
        f.palette_crc = palette_crc;
        f.image_path = "/pack/" + std::to_string(upload_crc) + "-" + std::to_string(palette_crc) + ".png";
        f.ini_path = "ini";
        f.ambiguous = ambiguous;
        t->images[(uint64_t(upload_crc) << 32) | palette_crc] = f;
    }
    // A 15-bit sample of texture page (page_x, page_y).
    SampledRegion c16(uint16_t page_x, uint16_t page_y, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1) {
        SampledRegion r;
        r.page_x = page_x, r.page_y = page_y, r.mode = 2;
        r.u_min = u0, r.u_max = u1, r.v_min = v0, r.v_max = v1;
        r.vram = vram.data();
        r.vram_pixels = uint32_t(vram.size());
        return r;
    }
};

}  // namespace

TEST_F(MatchTest, OneCoveringUploadWithAnImage) {
    const uint32_t crc = upload(64, 0, 64, 64, 5);
    image(crc, 0);
    const SampledRegion r = c16(64, 0, 10, 20, 3, 9);
    AssetMatch m;
    ASSERT_EQ(asset_root_match_sample(t, &r, &m), 1);
    EXPECT_EQ(m.upload_crc, crc);
    EXPECT_EQ(m.palette_crc, 0u);  // 15-bit textures have no palette
    EXPECT_STREQ(m.image_path, t->images.begin()->second.image_path.c_str());
    EXPECT_STREQ(m.ini_path, "ini");
    EXPECT_EQ(m.upload_id, 1u);
    EXPECT_EQ(m.upload_width, 64);
    EXPECT_EQ(m.upload_height, 64);
    EXPECT_EQ(m.x_in_upload, 10);
    EXPECT_EQ(m.y_in_upload, 3);
    EXPECT_EQ(asset_root_match_sample(t, &r, nullptr), 1);
}

TEST_F(MatchTest, Misses) {
    // Two neighbouring uploads with images: a sample across both is covered by neither alone.
    const uint32_t a = upload(0, 0, 32, 32, 1), b = upload(32, 0, 32, 32, 2);
    image(a, 0);
    image(b, 0);
    SampledRegion across = c16(0, 0, 24, 40, 0, 8);
    AssetMatch m;
    m.upload_id = 77;
    EXPECT_EQ(asset_root_match_sample(t, &across, &m), 0);
    EXPECT_EQ(m.upload_id, 0u);

    // A write under the sample leaves a hole in the upload.
    SampledRegion inside = c16(0, 0, 4, 12, 4, 12);
    ASSERT_EQ(asset_root_match_sample(t, &inside, nullptr), 1);
    tracker_invalidate(t, 8, 8, 1, 1);
    EXPECT_EQ(asset_root_match_sample(t, &inside, nullptr), 0);
    SampledRegion beside = c16(0, 0, 10, 12, 10, 12);
    EXPECT_EQ(asset_root_match_sample(t, &beside, nullptr), 1);

    // No image for this palette.
    const uint32_t c = upload(0, 256, 16, 16, 3);
    image(c, 0x1234);
    SampledRegion p4 = c16(0, 256, 0, 15, 0, 3);
    p4.mode = 0;
    EXPECT_EQ(asset_root_match_sample(t, &p4, nullptr), 0);
    p4.clut_x = 512, p4.clut_y = 500;
    image(c, palette_crc32(vram.data(), vram.size(), 512, 500, 0));
    EXPECT_EQ(asset_root_match_sample(t, &p4, nullptr), 1);
}

TEST_F(MatchTest, Ambiguity) {
    // An image marked ambiguous by the scan is never used, even for an exact cover.
    const uint32_t a = upload(0, 0, 16, 16, 1);
    image(a, 0, true);
    SampledRegion r = c16(0, 0, 0, 15, 0, 15);
    AssetMatch m;
    EXPECT_EQ(asset_root_match_sample(t, &r, &m), 2);
    EXPECT_EQ(m.upload_crc, 0u);

    // Two overlapping uploads of identical content both covering the sample (restored tracking
    // can hold such uploads; new uploads cut the old ones).
    tracker_clear_uploads(t);
    t->images.clear();
    const uint32_t crc = upload(100, 100, 16, 16, 9);
    image(crc, 0);
    TrackedUpload twin = t->uploads[0];
    twin.id = t->next_upload_id++;
    twin.pieces[0].x = 96;
    twin.pieces[0].w = 20;
    twin.cells.clear();
    t->uploads.push_back(twin);
    tracker_rebuild_index(t);
    r = c16(64, 64, 40, 45, 40, 45);
    EXPECT_EQ(asset_root_match_sample(t, &r, &m), 2);
    // Only one of them covering: a match.
    r = c16(64, 64, 32, 35, 40, 45);
    ASSERT_EQ(asset_root_match_sample(t, &r, &m), 1);
    EXPECT_EQ(m.upload_id, twin.id);
}

TEST_F(MatchTest, SamplesAcrossTheVramEdge) {
    // A 15-bit page at x 960 reaches past column 1024; the sample is tested as two rectangles.
    const uint32_t crc = upload(960, 0, 128, 16, 4);
    image(crc, 0);
    ASSERT_EQ(t->uploads[0].pieces.size(), 2u);
    AssetMatch m;
    SampledRegion r = c16(960, 0, 0, 127, 2, 5);
    ASSERT_EQ(asset_root_match_sample(t, &r, &m), 1);
    EXPECT_EQ(m.x_in_upload, 0);
    EXPECT_EQ(m.y_in_upload, 2);
    // The first sampled word lies in the wrapped piece at column 6.
    r = c16(960, 0, 70, 100, 2, 5);
    ASSERT_EQ(asset_root_match_sample(t, &r, &m), 1);
    EXPECT_EQ(m.x_in_upload, 70);
    // One column more than the upload is not covered.
    r = c16(960, 0, 0, 128, 2, 5);
    EXPECT_EQ(asset_root_match_sample(t, &r, nullptr), 0);

    // An upload split four ways at (1016, 508): a sample at the VRAM origin lies in its last piece.
    tracker_clear_uploads(t);
    const uint32_t split = upload(1016, 508, 16, 16, 6);
    image(split, 0);
    r = c16(0, 0, 1, 7, 2, 3);
    ASSERT_EQ(asset_root_match_sample(t, &r, &m), 1);
    EXPECT_EQ(m.x_in_upload, 9);
    EXPECT_EQ(m.y_in_upload, 6);
    EXPECT_EQ(m.upload_width, 16);
    EXPECT_EQ(m.upload_height, 16);
}

TEST_F(MatchTest, RegionEntry) {
    const uint32_t crc = upload(0, 0, 256, 16, 8);
    image(crc, 0);
    AssetMatch m;
    const uint32_t c16_page0 = 2u << 7;
    // u_max below u_min wraps around the page: [250, 255] and [0, 5].
    ASSERT_EQ(asset_root_match_region(t, c16_page0, 0, 0, 250, 5, 1, 2, vram.data(), 0x80000, &m), 1);
    EXPECT_EQ(m.x_in_upload, 250);
    EXPECT_EQ(m.y_in_upload, 1);
    // Texture page 1 at x 64 with 8-bit texels: u 0..255 are words 64..191.
    ASSERT_EQ(asset_root_match_region(t, (1u << 7) | 1, 0, 0, 0, 255, 0, 0, vram.data(), 0x80000, &m), 0);
    image(crc, palette_crc32(vram.data(), vram.size(), 0, 0, 1));
    ASSERT_EQ(asset_root_match_region(t, (1u << 7) | 1, 0, 0, 6, 255, 0, 0, vram.data(), 0x80000, &m), 1);
    EXPECT_EQ(m.x_in_upload, 67);
    // Texture page 16 lies at y 256, outside the upload.
    EXPECT_EQ(asset_root_match_region(t, c16_page0 | 0x10, 0, 0, 0, 5, 0, 0, vram.data(), 0x80000, &m), 0);

    struct Bad {
        const char* name;
        uint32_t texpage, u_max;
        const uint16_t* vram;
        uint32_t pixels;
    };
    const Bad bad[] = {
        {"colour mode 3", 3u << 7, 5, vram.data(), 0x80000},
        {"no vram", c16_page0, 5, nullptr, 0x80000},
        {"short vram", c16_page0, 5, vram.data(), 0x7FFFF},
        {"u beyond the page", c16_page0, 256, vram.data(), 0x80000},
    };
    for (const Bad& b : bad) {
        m.upload_id = 5;
        EXPECT_EQ(asset_root_match_region(t, b.texpage, 0, 0, 0, b.u_max, 0, 0, b.vram, b.pixels, &m), -1) << b.name;
        EXPECT_EQ(m.upload_id, 0u) << b.name;
    }
    SampledRegion r = c16(0, 0, 0, 5, 0, 0);
    EXPECT_EQ(asset_root_match_sample(nullptr, &r, &m), -1);
    EXPECT_EQ(asset_root_match_sample(t, nullptr, &m), -1);
    r.mode = 3;
    EXPECT_EQ(asset_root_match_sample(t, &r, &m), -1);
}
