// The present-image thumbnail ring: thumbnail sizes, the box filter, wrap-around, fetches and the
// two commands that read it.
#include "runtime/trace/present_image_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/stb_image_quiet.h"

#include "common/temp_dir.h"
#include "runtime/trace/client_path.h"
#include "diagnostics/server/debug_reply.h"
#include "diagnostics/commands/measure_commands.h"
#include "platform/fs.h"

namespace {

// Pushes small pictures with known colours into the present-image ring and reads them back by
// frame number, by sequence number and through the two debug commands. run() calls a command
// handler between reply_begin and reply_end and returns the whole reply text, final newline
// included. The ring and its paused, unread and environment switches are global, so the fixture
// resets the ring around each test that stores pictures. A successful fetch hands the caller an
// array that must be released with delete[].
std::string run(void (*handler)(int32_t, const char*), const char* request) {
    reply_begin();
    handler(7, request);
    reply_end();
    return std::string(reply_data(), reply_length());
}

struct PresentRingTest : ::testing::Test {
    void SetUp() override {
        // The variable is cleared before the reset, the same order in which the switched-off test
        // sets it and then resets.
        unsetenv("PSX_PRESENT_IMAGE_RING");
        present_image_ring_reset();
    }
    void TearDown() override { present_image_ring_reset(); }
};

TEST(PresentImageThumb, WidthKeepsTheAspectAt120Rows) {
    struct Case {
        // The width is w * 120 / h, rounded down and kept within 1 to 720: 1920 * 120 / 1080 gives
        // 213, 3 * 120 / 720 would give 0 and becomes 1, and 10000 x 10 stops at 720. A zero or
        // negative side gives 0.
        int w, h, expect;
    } cases[] = {{320, 240, 160}, {1, 1000, 1}, {10000, 10, 720}, {640, 480, 160}, {0, 10, 0}, {10, -1, 0},
                 {1, 241, 1},     {3, 720, 1},  {1920, 1080, 213}};
    for (const Case& c : cases) EXPECT_EQ(present_image_thumb_width(c.w, c.h), c.expect) << c.w << "x" << c.h;
}

TEST_F(PresentRingTest, ScaledPushAveragesEachBox) {
    // 4 x 240 in two colour halves per row (B, G, R, x bytes): thumbnail 2 x 120.
    std::vector<uint32_t> px(4 * 240);
    // Each thumbnail pixel covers a box of 2 x 2 source pixels. The blue half changes between 8
    // and 248 from row to row, so taking a single row instead of the average would show.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 4; ++x) px[size_t(y) * 4 + x] = x < 2 ? 0x00F80000u : (y % 2 ? 0x000000F8u : 0x00000008u);
    // The last argument is the row stride in pixels; the RGBA push below takes its stride in
    // bytes.
    present_image_ring_push_bgra_scaled(42, px.data(), 4, 240, 4);
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_fetch(42, &rgb, &w, &h), 1);
    // Takes ownership at once, so the array is released even when a later ASSERT leaves the test
    // early.
    std::unique_ptr<uint8_t[]> keep(rgb);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 120);
    EXPECT_EQ(rgb[0], 0xF8);   // left: pure red
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);
    EXPECT_EQ(rgb[3], 0);      // right: blue averaged over two rows (8 + 248) / 2 = 128
    EXPECT_EQ(rgb[5], 128);
    // Column 1 of row 119 is the last pixel, at byte (119 * 2 + 1) * 3 + 2 = 719 of 720, so this
    // also checks that the bottom row was filled.
    EXPECT_EQ(rgb[(119 * 2 + 1) * 3 + 2], 128);
}

TEST_F(PresentRingTest, UnscaledPushReadsRgbaRowsAndCanFlip) {
    std::vector<uint8_t> px(3 * 4 * 120, 0);
    for (int y = 0; y < 120; ++y) px[size_t(y) * 12] = uint8_t(y * 2);   // red of column 0 = 2y
    // No height is passed: the source must have 120 rows, here 12 bytes each. The last argument
    // turns the picture upside down.
    present_image_ring_push_rgba(1, px.data(), 3, 12, 0);
    present_image_ring_push_rgba(2, px.data(), 3, 12, 1);
    present_image_ring_push_rgba(3, px.data(), 0, 12, 0);     // ignored
    // 721 is one more than the widest thumbnail.
    present_image_ring_push_rgba(3, px.data(), 721, 12, 0);   // ignored
    present_image_ring_push_rgba(3, nullptr, 3, 12, 0);       // ignored
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_fetch(1, &a, &w, &h), 1);
    ASSERT_EQ(present_image_ring_fetch(2, &b, &w, &h), 1);
    std::unique_ptr<uint8_t[]> ka(a), kb(b);
    // A fetched row has 3 pixels of 3 bytes, so row 10 starts at byte 90.
    EXPECT_EQ(a[10 * 9], 16);              // row 10: red 20 -> 16 in five bits
    EXPECT_EQ(b[10 * 9], (218 & 0xF8));    // flipped: row 10 shows source row 109
    // None of the three refused pushes left a picture under frame 3.
    EXPECT_EQ(present_image_ring_fetch(3, &a, &w, &h), 0);
}

TEST_F(PresentRingTest, WrapsAfter600AndFindsTheLowerSlotFirst) {
    uint32_t px[4] = {0x00FF0000, 0x00FF0000, 0x000000FF, 0x000000FF};   // 1 x 4: red, blue
    // Frames 1000 to 1599 fill the 600 slots; push 601 carries frame 7 and replaces frame 1000 in
    // slot 0.
    for (uint32_t i = 0; i < 601; ++i) present_image_ring_push_bgra_scaled(i == 600 ? 7 : 1000 + i, px, 1, 4, 1);
    uint32_t lo = 0, hi = 0;
    present_image_ring_sequence_range(&lo, &hi);
    EXPECT_EQ(lo, 2u);
    EXPECT_EQ(hi, 601u);
    int count = 0;
    present_image_ring_frame_range(&lo, &hi, &count);
    EXPECT_EQ(count, 600);
    // The range holds the smallest and largest frame numbers, not the first and last pushed: 7
    // came last but is the lowest.
    EXPECT_EQ(lo, 7u);
    EXPECT_EQ(hi, 1599u);
    // Frame 7 now also in slot 0 (push 601) and again in slot 1 (push 602): the lower slot wins.
    uint32_t other[4] = {0, 0, 0, 0};
    present_image_ring_push_bgra_scaled(7, other, 1, 4, 1);
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    uint32_t frame = 0;
    ASSERT_EQ(present_image_ring_fetch(7, &rgb, &w, &h), 1);
    EXPECT_EQ(rgb[0], 0xF8) << "slot 0 holds the red and blue picture";
    delete[] rgb;
    // The sequence number tells two pictures of the same frame apart: 602 is the black one in slot
    // 1.
    ASSERT_EQ(present_image_ring_fetch_by_sequence(602, &rgb, &w, &h, &frame), 1);
    EXPECT_EQ(frame, 7u);
    EXPECT_EQ(rgb[0], 0);
    delete[] rgb;
    EXPECT_EQ(present_image_ring_fetch_by_sequence(1, &rgb, &w, &h, &frame), 0) << "overwritten";
}

TEST_F(PresentRingTest, PausedOrSwitchedOffRingsTakeNothing) {
    uint32_t px[1] = {0};
    present_image_ring_set_paused(1);
    present_image_ring_push_bgra_scaled(1, px, 1, 1, 1);
    // ensure answers 0 while the ring takes nothing, so a caller can skip preparing a picture.
    EXPECT_EQ(present_image_ring_ensure(), 0);
    present_image_ring_set_paused(0);
    setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
    present_image_ring_reset();
    present_image_ring_push_bgra_scaled(1, px, 1, 1, 1);
    // Starts at -1 so that a 0 afterwards must have been written by the call.
    int count = -1;
    present_image_ring_frame_range(nullptr, nullptr, &count);
    EXPECT_EQ(count, 0);
    unsetenv("PSX_PRESENT_IMAGE_RING");
}

// A run without the debug server: nothing can fetch a thumbnail, so none is taken (the presenter
// asks ensure before it reads anything back); a reset is a run with a reader again.
TEST_F(PresentRingTest, UnreadRingTakesNothingUntilReset) {
    uint32_t px[4] = {0x00FF0000, 0x00FF0000, 0x00FF0000, 0x00FF0000};
    present_image_ring_set_unread(1);
    EXPECT_EQ(present_image_ring_ensure(), 0);
    present_image_ring_push_bgra_scaled(3, px, 2, 2, 2);
    int count = -1;
    present_image_ring_frame_range(nullptr, nullptr, &count);
    EXPECT_EQ(count, 0) << "an unread ring stored a thumbnail";
    present_image_ring_set_unread(0);
    EXPECT_EQ(present_image_ring_ensure(), 1);
    // Set once more so that the reset, not the call with 0 above, is what lets the next push in.
    present_image_ring_set_unread(1);
    present_image_ring_reset();
    present_image_ring_push_bgra_scaled(3, px, 2, 2, 2);
    present_image_ring_frame_range(nullptr, nullptr, &count);
    EXPECT_EQ(count, 1) << "a reset ring still refused pushes";
}

TEST_F(PresentRingTest, CommandsReportTheRingAndWriteThePng) {
    ScopedTempDir dir;
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Client paths are resolved against a stored base, so it has to be set again after each change
    // of the working directory.
    debug_client_path_set_base_here();

    std::vector<uint32_t> px(320 * 240);
    // Spreads varied values over the picture, so swapped rows or channels would show when the PNG
    // is compared.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 2654435761u) & 0x00F8FCF8;
    present_image_ring_push_bgra_scaled(30, px.data(), 320, 240, 320);
    present_image_ring_push_bgra_scaled(31, px.data(), 320, 240, 320);
    EXPECT_EQ(run(cmd_present_image_ring_stats, "{\"cmd\":\"present_image_ring_stats\",\"id\":7}"),
              "{\"id\":7,\"ok\":true,\"oldest\":30,\"newest\":31,\"count\":2,\"oldest_sequence\":1,"
              "\"newest_sequence\":2,\"frozen\":0,\"capacity\":600,\"height\":120}\n");
    // This request has a path but no picture, the next one a picture but no path; both get the
    // same error.
    EXPECT_EQ(run(cmd_present_image_ring_get, "{\"cmd\":\"present_image_ring_get\",\"id\":7,\"path\":\"a.png\"}"),
              "{\"id\":7,\"ok\":false,\"error\":\"need frame or sequence and path\"}\n");
    EXPECT_EQ(run(cmd_present_image_ring_get, "{\"cmd\":\"present_image_ring_get\",\"id\":7,\"frame\":30}"),
              "{\"id\":7,\"ok\":false,\"error\":\"need frame or sequence and path\"}\n");
    EXPECT_EQ(run(cmd_present_image_ring_get,
                  "{\"cmd\":\"present_image_ring_get\",\"id\":7,\"frame\":99,\"path\":\"a.png\"}"),
              "{\"id\":7,\"ok\":false,\"error\":\"image not in presented-image ring\"}\n");
    // A lookup by sequence reports the frame it found, while a lookup by frame number, further
    // down, reports sequence -1.
    EXPECT_EQ(run(cmd_present_image_ring_get,
                  "{\"cmd\":\"present_image_ring_get\",\"id\":7,\"sequence\":2,\"path\":\"b.png\"}"),
              "{\"id\":7,\"ok\":true,\"frame\":31,\"sequence\":2,\"width\":160,\"height\":120}\n");
    // Frame 30 is in the ring, so only the absolute path can be the reason for this refusal.
    EXPECT_EQ(run(cmd_present_image_ring_get,
                  "{\"cmd\":\"present_image_ring_get\",\"id\":7,\"frame\":30,\"path\":\"/tmp/x.png\"}"),
              std::string("{\"id\":7,\"ok\":false,\"error\":\"") + DEBUG_CLIENT_PATH_ERROR + "\"}\n");
    EXPECT_EQ(run(cmd_present_image_ring_get,
                  "{\"cmd\":\"present_image_ring_get\",\"id\":7,\"frame\":30,\"path\":\"a.png\"}"),
              "{\"id\":7,\"ok\":true,\"frame\":30,\"sequence\":-1,\"width\":160,\"height\":120}\n");
    // The file holds exactly what a fetch gives.
    std::vector<uint8_t> png;
    ASSERT_TRUE(fs_read_file(dir / "a.png", png, 1 << 20));
    int w = 0, h = 0, n = 0;
    // Asks for three channels so that the decoded bytes have the same layout as the fetched RGB
    // array.
    stbi_uc* decoded = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 3);
    ASSERT_NE(decoded, nullptr);
    uint8_t* rgb = nullptr;
    int fw = 0, fh = 0;
    ASSERT_EQ(present_image_ring_fetch(30, &rgb, &fw, &fh), 1);
    EXPECT_EQ(w, fw);
    EXPECT_EQ(h, fh);
    EXPECT_EQ(std::memcmp(decoded, rgb, size_t(fw) * fh * 3), 0);
    stbi_image_free(decoded);
    delete[] rgb;
    // The directory goes back first, because the base is taken from it on the next line.
    std::filesystem::current_path(old_cwd);
    debug_client_path_set_base_here();
}

}  // namespace
