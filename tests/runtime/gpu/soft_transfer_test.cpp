/*
 * Runs fills, copies, uploads, read-backs and single-pixel writes on the software rasterizer's
 * 1024x512 VRAM and compares the result with expected pixels. Each test begins with
 * soft_test_begin, whose argument is the scale of the enlarged shadow image, and sets mask bits,
 * drawing area or dirty tracking after it. At scale s the 1x pixel (x, y) owns the s by s shadow
 * block starting at (s*x, s*y), so many checks look at both images.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gpu/soft_transfer.h"
#include "runtime/gpu/vram_dirty.h"
#include "soft_setup.h"

namespace {

// Switching tracking on leaves all 512 lines dirty, so the clear has to come second; without it a
// later count would not show what the operation itself marked.
void track_dirty() {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
}

TEST(SoftFill, WrapsAndIgnoresDrawingAreaAndMask) {
    soft_test_begin();
    soft_set_draw_area(0, 0, 10, 10);
    soft_set_mask_bits(1, 1);
    // Bit 15 would protect this pixel from a masked draw. The fill must replace it, and must store
    // 0x1234 without adding bit 15.
    soft_test_vram()[5 * 1024 + 1021] = 0x8000;
    soft_fill_rect(1020, 5, 8, 2, 0x1234);
    for (int y = 5; y < 7; y++) {
        for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3}) EXPECT_EQ(vram_px(x, y), 0x1234) << x << "," << y;
        EXPECT_EQ(vram_px(1019, y), 0);
        EXPECT_EQ(vram_px(4, y), 0);
    }
    EXPECT_EQ(vram_px(0, 7), 0);
}

TEST(SoftFill, MarksItsLinesAndWrapsRows) {
    soft_test_begin();
    track_dirty();
    soft_fill_rect(0, 510, 4, 3, 0x7FFF);
    EXPECT_EQ(vram_px(0, 511), 0x7FFF);
    EXPECT_EQ(vram_px(0, 0), 0x7FFF);
    EXPECT_EQ(gpu_vram_dirty_count(), 3u);
    track_dirty();
    // 600 rows pass over some lines twice, yet the count stops at the 512 lines that exist.
    soft_fill_rect(0, 0, 16, 600, 0x0001);
    EXPECT_EQ(gpu_vram_dirty_count(), 512u);
}

TEST(SoftFill, ShadowRectangleFollowsAndWraps) {
    soft_test_begin(2);
    soft_fill_rect(1022, 511, 4, 2, 0x0421);
    // 1x (1022, 511) .. 4 wide wraps to columns 0..1, rows 511 and 0.
    EXPECT_EQ(shadow_px(2044, 1022), 0x0421);
    EXPECT_EQ(shadow_px(2047, 1023), 0x0421);
    EXPECT_EQ(shadow_px(0, 0), 0x0421);
    EXPECT_EQ(shadow_px(3, 1), 0x0421);
    // The wrapped part is 1x columns 0..1 of row 0, which is shadow columns 0..3 of rows 0..1;
    // column 4 and row 2 are the first ones outside it.
    EXPECT_EQ(shadow_px(4, 0), 0);
    EXPECT_EQ(shadow_px(0, 2), 0);
    EXPECT_EQ(shadow_px(2043, 1022), 0);
}

TEST(SoftCopy, DownwardOverlapReadsRowsItAlreadyWrote) {
    soft_test_begin();
    for (int y = 10; y < 14; y++) soft_test_vram()[y * 1024 + 7] = uint16_t(y);
    // Rows go top to bottom: row 10 lands on 11, then the new row 11 on 12, then 12 on 13, so the
    // value 10 spreads down.
    soft_copy_rect(7, 10, 7, 11, 1, 3);
    EXPECT_EQ(vram_px(7, 10), 10);
    EXPECT_EQ(vram_px(7, 11), 10);
    EXPECT_EQ(vram_px(7, 12), 10);
    EXPECT_EQ(vram_px(7, 13), 10);
    // Within a row the source is read whole before the row is written.
    for (int x = 0; x < 4; x++) soft_test_vram()[20 * 1024 + x] = uint16_t(x + 1);
    // Copying pixel by pixel from the left would smear the 1 over all three targets.
    soft_copy_rect(0, 20, 1, 20, 3, 1);
    EXPECT_EQ(vram_px(1, 20), 1);
    EXPECT_EQ(vram_px(2, 20), 2);
    EXPECT_EQ(vram_px(3, 20), 3);
}

TEST(SoftCopy, MaskBitsGuardDestinationAndItsShadowBlock) {
    soft_test_begin(2);
    uint16_t* v = soft_test_vram();
    v[0] = 0x0011;
    v[1] = 0x0022;
    v[1024 + 1] = 0x8005;   // protected destination (1, 1)
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) {
            // Four different values, none equal to the 1x pixel 0x0011, show which source the
            // shadow copy took.
            soft_state.shadow[y * soft_state.shadow_width + x] = uint16_t(0x100 + y * 2 + x);   // block of (0,0)
            soft_state.shadow[(2 + y) * soft_state.shadow_width + 2 + x] = 0x8005;              // block of (1,1)
        }
    soft_set_mask_bits(1, 1);
    soft_copy_rect(0, 0, 0, 1, 2, 1);
    EXPECT_EQ(vram_px(0, 1), 0x8011);
    EXPECT_EQ(vram_px(1, 1), 0x8005);
    // The copied shadow block is the source block, not a widened 1x pixel.
    EXPECT_EQ(shadow_px(0, 2), 0x8100);
    EXPECT_EQ(shadow_px(1, 2), 0x8101);
    EXPECT_EQ(shadow_px(0, 3), 0x8102);
    EXPECT_EQ(shadow_px(1, 3), 0x8103);
    EXPECT_EQ(shadow_px(2, 2), 0x8005);
    EXPECT_EQ(shadow_px(3, 3), 0x8005);
}

TEST(SoftCopy, MarksDestinationLinesAndIgnoresDrawingArea) {
    soft_test_begin();
    track_dirty();
    soft_set_draw_area(0, 0, 0, 0);
    soft_test_vram()[100 * 1024 + 100] = 0x2222;
    soft_copy_rect(100, 100, 1023, 300, 2, 2);
    EXPECT_EQ(vram_px(1023, 300), 0x2222);
    EXPECT_EQ(gpu_vram_dirty_count(), 2u);
}

TEST(SoftUpload, WholeImageRebuildsTheShadow) {
    soft_test_begin(3);
    track_dirty();
    std::vector<uint16_t> image(1024 * 512);
    for (size_t i = 0; i < image.size(); i++) image[i] = uint16_t(i * 2654435761u >> 7);
    soft_upload(0, 0, 1024, 512, image.data());
    EXPECT_EQ(gpu_vram_dirty_count(), 512u);
    for (int y = 0; y < 512; y += 37)
        for (int x = 0; x < 1024; x += 29) {
            ASSERT_EQ(vram_px(x, y), image[y * 1024 + x]);
            for (int k = 0; k < 9; k++)
                ASSERT_EQ(shadow_px(3 * x + k % 3, 3 * y + k / 3), image[y * 1024 + x]) << x << "," << y;
        }
}

TEST(SoftUpload, BlocksWrapAndKeepTheShadowInStep) {
    soft_test_begin(2);
    track_dirty();
    const uint16_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    soft_set_mask_bits(1, 1);            // not the backend's business on uploads
    soft_test_vram()[511 * 1024 + 1023] = 0x8000;
    // The block covers columns 1022, 1023, 0, 1 and rows 511, 0. Its last value, 8, therefore
    // lands on (1, 0), whose shadow block ends at (3, 1).
    soft_upload(1022, 511, 4, 2, block);
    EXPECT_EQ(vram_px(1022, 511), 1);
    EXPECT_EQ(vram_px(1023, 511), 2);
    EXPECT_EQ(vram_px(0, 511), 3);
    EXPECT_EQ(vram_px(1, 0), 8);
    EXPECT_EQ(shadow_px(2046, 1022), 2);
    EXPECT_EQ(shadow_px(1, 1023), 3);
    EXPECT_EQ(shadow_px(3, 1), 8);
    EXPECT_EQ(gpu_vram_dirty_count(), 2u);
    // Inside VRAM without a shadow: rows copied, lines marked.
    soft_test_begin();
    track_dirty();
    soft_upload(10, 20, 2, 4, block);
    EXPECT_EQ(vram_px(11, 23), 8);
    EXPECT_EQ(gpu_vram_dirty_count(), 4u);
    // An empty size or a null source leaves the earlier upload in place.
    soft_upload(10, 20, 0, 4, block);
    soft_upload(10, 20, 2, 4, nullptr);
    EXPECT_EQ(vram_px(10, 20), 1);
}

TEST(SoftTransferOut, ReadsTheWrappedBlockFromTheImage) {
    soft_test_begin(2);
    uint16_t* v = soft_test_vram();
    v[511 * 1024 + 1023] = 0xAAAA;
    v[0] = 0xBBBB;
    uint16_t out[4] = {};
    // The output is packed row by row: (1023, 511), (0, 511), (1023, 0), (0, 0). The two values
    // were stored in the 1x image alone.
    soft_vram_transfer_out(1023, 511, 2, 2, out);
    EXPECT_EQ(out[0], 0xAAAA);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0xBBBB);
    std::vector<uint16_t> all(1024 * 512);
    soft_vram_transfer_out(0, 0, 1024, 512, all.data());
    EXPECT_EQ(all[511 * 1024 + 1023], 0xAAAA);
}

TEST(SoftPoke, SetsPixelAndShadowBlockWithoutMaskRules) {
    soft_test_begin(4);
    soft_set_mask_bits(1, 1);
    soft_test_vram()[3 * 1024 + 2] = 0x8000;
    // Coordinates wrap at 1024 and 512, giving (2, 3), whose scale 4 block starts at (8, 12).
    soft_poke(1024 + 2, 512 + 3, 0x0123);
    EXPECT_EQ(vram_px(2, 3), 0x0123);
    EXPECT_EQ(soft_vram_read(2, 3), 0x0123);
    EXPECT_EQ(soft_vram_read(1026, 515), 0x0123);
    for (int k = 0; k < 16; k++) EXPECT_EQ(shadow_px(8 + k % 4, 12 + k / 4), 0x0123);
}

}  // namespace
