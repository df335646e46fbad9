#include <gtest/gtest.h>

#include "backend_double.h"
#include "runtime/gpu/gpu_ignored.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/vram_dirty.h"
#include "runtime/trace/event_ring.h"

namespace {

uint16_t pixel(int x, int y) { return gpu_vram_image()[(y & 0x1FF) * 1024 + (x & 0x3FF)]; }

uint32_t xy(int x, int y) { return uint32_t(y) << 16 | uint32_t(x); }

}  // namespace

TEST(Gp0Intake, CommandLengths) {
    struct Case { uint8_t op; int32_t words; };
    static const Case cases[] = {
        {0x00, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x27, 7}, {0x28, 5}, {0x2F, 9}, {0x30, 6},
        {0x34, 9}, {0x38, 8}, {0x3F, 12}, {0x40, 3}, {0x48, -1}, {0x4F, -1}, {0x50, 4},
        {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x70, 2}, {0x77, 3}, {0x7B, 2},
        {0x7F, 3}, {0x80, 4}, {0x9F, 4}, {0xA0, 3}, {0xC0, 3}, {0xDF, 3}, {0xE0, 1}, {0xEF, 1},
        {0xF0, 1}, {0xF7, 1}, {0xFE, 1}, {0xFF, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(gpu_command_length(c.op), c.words) << std::hex << int(c.op);
}

TEST(Gp0Intake, UploadStoresPixelsAndHandsTheRectangleToTheBackend) {
    struct Case {
        const char* name;
        int x, y, w, h;
        std::vector<uint32_t> data;
        std::vector<uint16_t> expect;       // staging rows handed to the backend
        std::vector<uint32_t> after;        // words after the data (must be taken as commands)
    };
    const Case cases[] = {
        {"2x2", 10, 20, 2, 2, {0x22221111, 0x44443333}, {0x1111, 0x2222, 0x3333, 0x4444}, {}},
        // One pixel: the high half of the word is ignored; the next word is a command.
        {"1x1", 5, 5, 1, 1, {0xBEEF1234}, {0x1234}, {0xE6000001}},
        // 3x1 takes two words and ends in the middle of the second.
        {"3x1", 0, 0, 3, 1, {0x00020001, 0x99990003}, {1, 2, 3}, {0xE6000001}},
    };
    for (const Case& c : cases) {
        gpu_test_power_on();
        gp0_words({0xA0000000, xy(c.x, c.y), xy(c.w, c.h)});
        EXPECT_EQ(gpu.gp0_state, GP0_VRAM_WRITE) << c.name;
        EXPECT_EQ(gpu.vram_write_remaining, uint32_t(c.w * c.h + 1) / 2) << c.name;
        gp0_words(c.data);
        gp0_words(c.after);
        EXPECT_EQ(backend_double.last_upload, c.expect) << c.name;
        for (int j = 0; j < c.h; j++)
            for (int i = 0; i < c.w; i++)
                EXPECT_EQ(pixel(c.x + i, c.y + j), c.expect[size_t(j * c.w + i)]) << c.name;
        std::vector<std::string> calls = {"hd_upload(1)",
                                          "upload(" + std::to_string(c.x) + "," + std::to_string(c.y) +
                                              "," + std::to_string(c.w) + "," + std::to_string(c.h) + ")",
                                          "hd_upload(0)"};
        if (!c.after.empty()) calls.push_back("set_mask_bits(1,0)");
        EXPECT_EQ(backend_double_draws(), calls) << c.name;
        EXPECT_EQ(gpu.gp0_state, GP0_IDLE) << c.name;
    }
}

TEST(Gp0Intake, UploadWrapsAtTheVramEdges) {
    gpu_test_power_on();
    gp0_words({0xA0000000, xy(1000, 511), xy(64, 2)});
    for (uint32_t i = 0; i < 64; i++) gp0_words({(2 * i + 1) << 16 | (2 * i)});   // pixel = index
    EXPECT_EQ(pixel(1000, 511), 0);
    EXPECT_EQ(pixel(1023, 511), 23);
    EXPECT_EQ(pixel(0, 511), 24);
    EXPECT_EQ(pixel(39, 511), 63);
    EXPECT_EQ(pixel(1000, 0), 64);      // second row wraps to line 0
    EXPECT_EQ(pixel(39, 0), 127);
    ASSERT_EQ(backend_double.last_upload.size(), 128u);
    for (uint16_t i = 0; i < 128; i++) EXPECT_EQ(backend_double.last_upload[i], i);
}

TEST(Gp0Intake, UploadSizeZeroMeansTheWholeVram) {
    gpu_test_power_on();
    gp0_words({0xA0000000, xy(0, 0), 0});
    EXPECT_EQ(gpu.vram_write_w, 1024);
    EXPECT_EQ(gpu.vram_write_h, 512);
    EXPECT_EQ(gpu.vram_write_remaining, 1024u * 512u / 2u);
}

TEST(Gp0Intake, MaskBitsOnUpload) {
    gpu_test_power_on();
    gpu_vram_image()[0] = 0x8001;   // masked
    gpu_vram_image()[1] = 0x0002;
    gp0_words({0xE6000003, 0xA0000000, xy(0, 0), xy(3, 1), 0x00220011, 0x00000033});
    EXPECT_EQ(pixel(0, 0), 0x8001);   // kept: its mask bit is set
    EXPECT_EQ(pixel(1, 0), 0x8022);   // written with the mask bit forced
    EXPECT_EQ(pixel(2, 0), 0x8033);   // the column advanced past the kept pixel
}

TEST(Gp0Intake, CommandBufferResetDuringUploadKeepsPixelsButUploadsNothing) {
    gpu_test_power_on();
    gp0_words({0xA0000000, xy(0, 0), xy(4, 1), 0x00020001});
    gpu_gp1_write(0x01000000);
    EXPECT_EQ(gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(pixel(0, 0), 1);
    EXPECT_EQ(pixel(1, 0), 2);
    EXPECT_EQ(backend_double_draws(), (std::vector<std::string>{"hd_upload(1)", "hd_upload(0)"}));
    // The next word is a command again.
    gp0_words({0xE6000001});
    EXPECT_EQ(gpu.set_mask_bit, 1u);
}

TEST(Gp0Intake, CommandBufferResetDropsAHalfCollectedCommand) {
    gpu_test_power_on();
    gp0_words({0xE3000000, 0xE4000000 | 511 << 10 | 1023, 0x20000000, xy(0, 0)});
    gpu_gp1_write(0x01000000);
    EXPECT_EQ(gpu.gp0_state, GP0_IDLE);
    EXPECT_EQ(gpu.gp0_words_collected, 0);
    backend_double.calls.clear();
    gp0_words({0xE6000001, xy(10, 0), xy(0, 10)});   // words after the reset are commands again
    EXPECT_EQ(backend_double_draws(), (std::vector<std::string>{"set_mask_bits(1,0)"}));
}

TEST(Gp0Intake, UploadMarksDirtyLinesWhileTracking) {
    gpu_test_power_on();
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    gp0_words({0xA0000000, xy(0, 511), xy(1, 3), 1, 2});
    EXPECT_EQ(gpu_vram_dirty_count(), 3u);
    const uint64_t* bits = gpu_vram_dirty_bitmap();
    EXPECT_EQ(bits[0], 3u);                     // lines 0 and 1
    EXPECT_EQ(bits[7], uint64_t(1) << 63);      // line 511
}

TEST(Gp0Intake, SourceAddressAndExecModeAroundAWord) {
    gpu_test_power_on();
    exec_mode = 7;
    gpu_set_next_source_addr(0x80012340);
    gpu_gp0_write(0x20000000);
    gpu_set_next_source_addr(0x80012344);
    gpu_gp0_write(0);
    EXPECT_EQ(gpu.gp0_cmd_source_addr, 0x80012340u);   // the first word's source
    EXPECT_EQ(gpu.gp0_next_source_addr, 0x80012344u);
    EXPECT_EQ(gpu.gp0_words_collected, 2);
    EXPECT_EQ(gpu.gp0_words_needed, 4u);
    EXPECT_EQ(exec_mode, 7u);
    exec_mode = 0;
}

// GP0 F0-FE are environment-group words the console does nothing with: each is one word,
// counted and reported once per code, and the words after it are commands again.
TEST(Gp0Intake, UndefinedEnvironmentWordsAreIgnored) {
    gpu_test_power_on();
    const uint64_t before = gpu_ignored_command_count();
    testing::internal::CaptureStderr();
    gp0_words({0xF0123456, 0xFE000000, 0xF0000001});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gpu_ignored_command_count(), before + 3);
    EXPECT_NE(err.find("GPU GP0 command 0xF0"), std::string::npos) << err;
    EXPECT_NE(err.find("GPU GP0 command 0xFE"), std::string::npos) << err;
    EXPECT_EQ(err.find("command 0xF0", err.find("command 0xF0") + 1), std::string::npos) << "reported once per code: " << err;
    EXPECT_EQ(gpu.gp0_state, uint32_t(GP0_IDLE));
    gp0_words({0xE6000003});   // the next word is a command again
    EXPECT_EQ(gpu.set_mask_bit, 1u);
    EXPECT_EQ(gpu.check_mask_bit, 1u);
}

// The busy time each word leaves: fills and VRAM copies by the pixels they write (one cycle per
// GPU_PIXELS_PER_BUSY_CYCLE, rounded up), sized as they execute; every other word none, and the
// time belongs to the last word alone.
TEST(Gp0Intake, BusyCyclesFollowTheFillAndCopyPixels) {
    static_assert(GPU_PIXELS_PER_BUSY_CYCLE == 8, "the table below is written for 8 pixels a cycle");
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t busy;   // after the last word
    };
    const Case cases[] = {
        {"whole-VRAM fill (width rounds to 1024, 511 lines)", {0x02000000, 0, xy(0x3FF, 0x1FF)}, 1024 * 511 / 8},
        {"320x240 fill", {0x02112233, xy(0, 0), xy(320, 240)}, 320 * 240 / 8},
        {"1x1 fill is 16 pixels wide", {0x02000000, xy(16, 16), xy(1, 1)}, 2},
        {"fill of no lines", {0x02000000, 0, xy(64, 0)}, 0},
        {"fill's first two words alone", {0x02000000, 0}, 0},
        {"64x64 copy", {0x80000000, xy(0, 0), xy(512, 0), xy(64, 64)}, 64 * 64 / 8},
        {"copy of size 0 is the whole VRAM", {0x80000000, 0, 0, 0}, 1024 * 512 / 8},
        {"3x1 copy rounds up", {0x80000000, 0, xy(8, 0), xy(3, 1)}, 1},
        {"flat triangle", {0x20FFFFFF, xy(0, 0), xy(100, 0), xy(0, 100)}, 0},
        {"draw mode", {0xE1000000}, 0},
        {"upload set-up and a data word", {0xA0000000, 0, xy(2, 1), 0x12345678}, 0},
        {"the word after a fill", {0x02000000, 0, xy(64, 64), 0xE1000000}, 0},
    };
    for (const Case& c : cases) {
        gpu_test_power_on();
        gp0_words(c.words);
        EXPECT_EQ(gpu_gp0_busy_cycles(), c.busy) << c.name;
    }
}
