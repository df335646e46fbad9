// Display capture at internal resolution and the 24-bit display switch: the stride and
// rectangle checks, alpha, the software fallback, and what leaving a 24-bit display leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/gl_testlib.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_display_capture.h"
#include "render/gl/gl_state.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"

namespace {

class GlCapture : public testing::Test {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    void start(int scale) {
        ASSERT_NE(gl_test_window(), nullptr);
        gpu.display_depth = 0;
        ops = gl_test_backend(vram, scale);
        ASSERT_NE(ops, nullptr);
    }
    void TearDown() override {
        gpu.display_depth = 0;
        gl_test_backend_end();
    }
};

TEST_F(GlCapture, StrideRectangleAndAlphaChecks) {
    start(2);
    // Mask bits in the surface: alpha 1 where bit 15 is set, 0 elsewhere.
    std::vector<uint16_t> block(32 * 8);
    for (size_t i = 0; i < block.size(); i++) block[i] = uint16_t(0x1234 + i) | (i % 2 ? 0x8000 : 0);
    ops->upload(992, 504, 32, 8, block.data());
    const int w = 32, h = 8, S = 2;
    std::vector<uint32_t> out(size_t(w * S + 1) * h * S, 0);
    EXPECT_EQ(capture_display_hires(out.data(), w * S * 4 - 1, 992, 504, w, h), 0) << "stride one byte short";
    EXPECT_EQ(capture_display_hires(nullptr, w * S * 4, 992, 504, w, h), 0);
    EXPECT_EQ(capture_display_hires(out.data(), w * S * 4, 992, 504, 0, h), 0);
    // Ending exactly at x 1024 and y 512 is accepted; one pixel more is refused by the GL reader.
    EXPECT_EQ(gl_read_display_hires(992, 504, w, h, out.data(), w * S * 4, int64_t(out.size()), nullptr, nullptr),
              w * h * S * S);
    EXPECT_EQ(gl_read_display_hires(993, 504, w, h, out.data(), w * S * 4, int64_t(out.size()), nullptr, nullptr), 0);
    EXPECT_EQ(gl_read_display_hires(992, 505, w, h, out.data(), w * S * 4, int64_t(out.size()), nullptr, nullptr), 0);
    EXPECT_EQ(gl_read_display_hires(992, 504, w, h, out.data(), w * S * 4, w * h * S * S - 1, nullptr, nullptr), 0)
        << "capacity";
    EXPECT_EQ(gl_read_display_hires(992, 504, w, h, out.data(), w * S * 4 + 2, int64_t(out.size()), nullptr, nullptr),
              0)
        << "stride not a multiple of 4";
    // Through the operation: every pixel opaque, rows in VRAM order.
    std::fill(out.begin(), out.end(), 0u);
    int ow = 0, oh = 0;
    EXPECT_EQ(gl_read_display_hires(992, 504, w, h, out.data(), w * S * 4, int64_t(out.size()), &ow, &oh), w * h * 4);
    EXPECT_EQ(ow, w * S);
    EXPECT_EQ(oh, h * S);
    EXPECT_EQ(capture_display_hires(out.data(), w * S * 4, 992, 504, w, h), w * h * S * S);
    for (int i = 0; i < w * S * h * S; i++) ASSERT_EQ(out[i] >> 24, 0xFFu) << "pixel " << i;
    const uint16_t p = block[1];   // first line, second pixel: x 1 at scale 2 is surface x 2
    const uint32_t want = uint32_t((p >> 10) & 31) << 3 | uint32_t((p >> 5) & 31) << 11 | uint32_t(p & 31) << 19;
    EXPECT_EQ(out[2] & 0xFFFFFF, want);
    // A stride not divisible by 4 takes the software path over the CPU image (at 1x there). One
    // line only: the software renderer stores whole pixels, so its later rows would be unaligned.
    std::vector<uint32_t> soft(size_t(w * S + 1) * 2, 0);
    EXPECT_EQ(capture_display_hires(soft.data(), w * S * 4 + 2, 992, 504, w, 1), w);
}

TEST_F(GlCapture, TwentyFourBitDisplayUsesTheCpuImageAndLeavesAClearedArea) {
    start(1);
    ops->fill(0, 0, 256, 64, 0x7FFF);
    gpu.display_depth = 1;
    gl_track_display24();
    ASSERT_TRUE(gl_coh.display24_active);
    EXPECT_EQ(vram[10], 0x7FFF) << "entering 24-bit reads what GL drew into the CPU image";
    // A movie frame lands in the CPU image only; captures come from there.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 256; x++) vram[size_t(y) * 1024 + x] = 0x001F;
    std::vector<uint32_t> out(256 * 64, 0);
    EXPECT_EQ(capture_display_hires(out.data(), 256 * 4, 0, 0, 256, 64), 256 * 64);
    EXPECT_EQ(out[5 * 256 + 5] & 0xFFFFFF, 0xFF0000u) << "red from the CPU image, not the white GL surface";
    // The movie covered (0, 0)..(127, 31); leaving 24-bit clears it in every GL copy.
    gl_coh.display24_rect = VramRect{0, 0, 127, 31, 1};
    for (uint64_t& row : gl_state.dirty_tiles) row = 0;
    gpu.display_depth = 0;
    gl_track_display24();
    EXPECT_FALSE(gl_coh.display24_active);
    EXPECT_FALSE(gl_coh.display24_rect.valid);
    EXPECT_NE(gl_state.dirty_tiles[0] & 0xFF, 0u) << "the movie area's tiles are dirty";
    std::vector<uint16_t> peek(256 * 64, 0xFFFF);
    ASSERT_EQ(fbo_peek(0, 0, 256, 64, peek.data()), 1);
    EXPECT_EQ(peek[0], 0u);
    EXPECT_EQ(peek[31 * 256 + 127], 0u);
    EXPECT_EQ(peek[31 * 256 + 128], 0x7FFF) << "outside the movie area GL keeps what it drew";
    EXPECT_EQ(peek[32 * 256 + 5], 0x7FFF);
    // The CPU image follows at the next read-back.
    sync_cpu();
    EXPECT_EQ(vram[0], 0u);
    EXPECT_EQ(vram[size_t(31) * 1024 + 127], 0u);
}

}  // namespace
