/*
 * Checks how the GPU state is turned into a 288-byte blob and back, along with the text dump, the
 * one-shot checkpoint and the digest. busy_gpu() leaves an upload one word short, so a restore can
 * be proved by sending that word and looking at VRAM. A successful load also reaches outside the
 * struct, to the vblank timing and the backend, while a refused one must touch nothing; the tests
 * therefore compare the struct, the timing and the recorded calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_double.h"
#include "runtime/core/vblank.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

std::vector<uint8_t> save_blob() {
    // gpu_state_save() is given no length, so the buffer must have the full size beforehand.
    std::vector<uint8_t> blob(gpu_state_size());
    gpu_state_save(blob.data());
    return blob;
}

// Writes the low byte first whatever the host's order, as the blob stores its numbers.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}

// Comparing raw bytes covers the whole struct, including fields added later.
bool same_state(const GpuState& a, const GpuState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool called(const std::string& call) {
    for (const std::string& c : backend_double.calls)
        if (c == call) return true;
    return false;
}

// A GPU with some state in every area: draw mode, area, offset, display, a half-done upload.
void busy_gpu() {
    gpu_test_power_on();
    // E5 carries x -4 in 11 bits with y 8 above it. E6 with 1 sets the mask bit on written pixels,
    // which is why the uploaded pixels are expected with 0x8000 set.
    gp0_words({0xE1000629, 0xE2012345, 0xE3000000 | 3u << 10 | 5, 0xE4000000 | 239u << 10 | 319,
               0xE5000000 | (0x7FFu & uint32_t(-4)) | 8u << 11, 0xE6000001});
    gpu_gp1_write(0x05000000 | 16u << 10 | 320);
    gpu_gp1_write(0x08000009);   // PAL, 320 wide
    // The rectangle starts at x 32, y 16. Its 6 pixels take 3 words; after two, row 16 is full and
    // row 17 has its first pixel, so the missing word belongs to columns 33 and 34.
    gp0_words({0xA0000000, 0x00100020, 0x00020003, 0x11112222, 0x33334444});   // 3x2, 2 of 3 words
}

}  // namespace

TEST(GpuStateBlob, SizeAndUnpaddedLayout) {
    gpu_test_power_on();
    EXPECT_EQ(gpu_state_size(), 288u);
    EXPECT_EQ(gpu_state_size2(), 288u);
    // The 16-bit colour at 224 is followed by a 32-bit x, which normal struct alignment would move
    // up to 228; in the blob it follows at 226. -2 is stored as FE FF FF FF.
    gpu.polyline_color = 0x1234;
    gpu.polyline_prev_x = -2;
    gpu.polyline_prev_c = 0x5678;
    gpu.vram_write_x = 0x3FF;
    gpu.display24_height = 0x1F0;
    gpu.gp0_cmd_buf[15] = 0xCAFEF00D;
    std::vector<uint8_t> b = save_blob();
    EXPECT_EQ(b[224] | b[225] << 8, 0x1234);
    EXPECT_EQ(b[226], 0xFE);                       // polyline_prev_x at 226, no padding
    EXPECT_EQ(b[229], 0xFF);
    EXPECT_EQ(b[234] | b[235] << 8, 0x5678);
    EXPECT_EQ(b[244] | b[245] << 8, 0x3FF);
    EXPECT_EQ(b[204], 0x0D);                       // gp0_cmd_buf[15] ends at 208
    EXPECT_EQ(b[284] | b[285] << 8, 0x1F0);
    EXPECT_EQ(gpu_state_save_checked(b.data()), 1);
}

TEST(GpuStateBlob, SaveLoadSaveIsIdenticalAndRestoresTheUpload) {
    busy_gpu();
    std::vector<uint8_t> first = save_blob();
    ASSERT_EQ(gpu.gp0_state, uint32_t(GP0_VRAM_WRITE));
    GpuState before = gpu;
    gpu_test_power_on();   // NTSC, idle
    // Confirms NTSC timing first, so that PAL afterwards must come from the load.
    ASSERT_EQ(vblank_cycles, VBLANK_CYCLES_NTSC);
    ASSERT_EQ(gpu_state_load(first.data(), uint32_t(first.size())), 1);
    EXPECT_TRUE(same_state(gpu, before));
    EXPECT_EQ(save_blob(), first);
    EXPECT_EQ(vblank_cycles, VBLANK_CYCLES_PAL);    // video_mode 1 re-selects PAL timing
    EXPECT_TRUE(called("hd_upload(1)"));            // the backend hears of the open transfer
    EXPECT_TRUE(called("set_draw_area(5,3,319,239)"));
    EXPECT_TRUE(called("set_dither(1)"));
    // The last data word completes the 3x2 rectangle where it was left.
    gp0_words({0x55556666});
    EXPECT_EQ(gpu.gp0_state, uint32_t(GP0_IDLE));
    // The low half of a data word is the left pixel.
    EXPECT_EQ(gpu_vram_image()[17 * VRAM_WIDTH + 33], 0x6666 | 0x8000);
    EXPECT_EQ(gpu_vram_image()[17 * VRAM_WIDTH + 34], 0x5555 | 0x8000);
}

TEST(GpuStateBlob, RefusedBlobsLeaveTheStateUnchanged) {
    busy_gpu();
    const std::vector<uint8_t> good = save_blob();
    struct Case {
        const char* name;
        size_t size;
        void (*spoil)(std::vector<uint8_t>&);
    };
    // Upload positions are spoiled with the first value out of range: column 3 of a width of 3,
    // row 2 of a height of 2. In the collecting case, command 0x20 is a flat triangle of 4 words,
    // so a need of 9 contradicts it.
    static const Case cases[] = {
        {"287 bytes", 287, nullptr},
        {"289 bytes", 289, nullptr},
        {"word count 16", 288, [](std::vector<uint8_t>& b) { put32(b, 208, 16); }},
        {"word count negative", 288, [](std::vector<uint8_t>& b) { put32(b, 208, 0xFFFFFFFF); }},
        {"words needed 16", 288, [](std::vector<uint8_t>& b) { put32(b, 212, 16); }},
        {"collecting with words needed not the command's", 288,
         [](std::vector<uint8_t>& b) { put32(b, 140, 1); put32(b, 144, 0x20000000); put32(b, 208, 1); put32(b, 212, 9); }},
        {"intake state 5", 288, [](std::vector<uint8_t>& b) { put32(b, 140, 5); }},
        {"upload column past its width", 288, [](std::vector<uint8_t>& b) { put16(b, 252, 3); }},
        {"upload row past its height", 288, [](std::vector<uint8_t>& b) { put16(b, 254, 2); }},
        {"upload width 2000", 288, [](std::vector<uint8_t>& b) { put16(b, 248, 2000); }},
        {"read position outside its rectangle", 288,
         [](std::vector<uint8_t>& b) { put32(b, 260, 1); put16(b, 268, 4); put16(b, 270, 4); put16(b, 272, 4); }},
        {"video mode 2", 288, [](std::vector<uint8_t>& b) { put32(b, 84, 2); }},
        {"display area y 512", 288, [](std::vector<uint8_t>& b) { put32(b, 116, 512); }},
        {"display depth 2", 288, [](std::vector<uint8_t>& b) { put32(b, 88, 2); }},
        {"drawing area right 1024", 288, [](std::vector<uint8_t>& b) { put32(b, 56, 1024); }},
        {"polyline phase 4", 288, [](std::vector<uint8_t>& b) { put32(b, 240, 4); }},
    };
    for (const Case& c : cases) {
        // Rebuilt for each case, because the word sent at the end finishes the upload and leaves
        // the GPU idle.
        busy_gpu();
        std::vector<uint8_t> blob = good;
        // The two wrong sizes are spoiled by this resize alone, which is why spoil may be null.
        blob.resize(c.size);
        if (c.spoil) c.spoil(blob);
        GpuState before = gpu;
        uint32_t cycles = vblank_cycles;
        backend_double.calls.clear();
        EXPECT_EQ(gpu_state_check(blob.data(), uint32_t(blob.size())), 0) << c.name;
        EXPECT_EQ(gpu_state_load(blob.data(), uint32_t(blob.size())), 0) << c.name;
        EXPECT_STRNE(gpu_state_error(), "") << c.name;
        EXPECT_TRUE(same_state(gpu, before)) << c.name;
        EXPECT_EQ(vblank_cycles, cycles) << c.name;
        EXPECT_TRUE(backend_double.calls.empty()) << c.name;
        // The GPU goes on safely from its own state with the next GP0 word.
        gp0_words({0x77778888});
        EXPECT_EQ(gpu.gp0_state, uint32_t(GP0_IDLE)) << c.name;
    }
}

TEST(GpuStateBlob, TextDump) {
    gpu_test_power_on();
    gpu.draw_offset_x = -4;
    gpu.gp0_cmd_buf[2] = 0xAB;
    gpu.display24_height = 7;
    char text[4096];
    ASSERT_EQ(gpu_state_dump_text(text, sizeof text), 1);
    std::string s(text);
    EXPECT_EQ(s.rfind(" texpage_x 0 texpage_y 0 ", 0), 0u);
    EXPECT_NE(s.find(" draw_offset_x fffffffc "), std::string::npos);
    EXPECT_NE(s.find(" gp0_cmd_buf2 000000ab gp0_cmd_buf3 00000000"), std::string::npos);
    EXPECT_NE(s.find(" gp0_next_source_addr ffffffff "), std::string::npos);
    // The blob stores display24_height, but the dump leaves it out.
    EXPECT_EQ(s.find("display24"), std::string::npos);
    EXPECT_EQ(s.back(), '\n');
    EXPECT_NE(s.find(" vram_read_row 0\n"), std::string::npos);

    char small[16];
    // The fill shows that the terminator is written by the dump: 15 characters and a zero fill the
    // 16 bytes.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(gpu_state_dump_text(small, sizeof small), 1);
    EXPECT_STREQ(small, " texpage_x 0 te");   // cut at the capacity
    char one = 'x';
    // One byte could hold just the terminator, so the call is refused without writing.
    EXPECT_EQ(gpu_state_dump_text(&one, 1), 0);
    EXPECT_EQ(one, 'x');
    EXPECT_EQ(gpu_state_dump_text(nullptr, 100), 0);
}

TEST(GpuStateBlob, CheckpointRestoresOnce) {
    busy_gpu();
    gpustat_read_count = 7;
    GpuState saved = gpu;
    ASSERT_EQ(gpu_checkpoint_save(), 1);
    // Moves everything away from the checkpoint: the upload ends, and draw mode and offset go to
    // 0. This second E5 would also make the count 2 and the minimum 0 if the statistics were not
    // restored.
    gp0_words({0x55556666, 0xE1000000, 0xE5000000});
    gpustat_read_count = 99;
    backend_double.calls.clear();
    ASSERT_EQ(gpu_checkpoint_restore(), 1);
    EXPECT_TRUE(same_state(gpu, saved));
    EXPECT_EQ(gpustat_read_count, 7u);
    // The backend must be told again, or it would go on with the later commands' values. 74565 is
    // the 0x12345 sent with E2.
    EXPECT_TRUE(called("set_texture_window(74565)"));
    EXPECT_TRUE(called("set_draw_offset(-4,8)"));
    EXPECT_TRUE(called("set_mask_bits(1,0)"));
    // The frame's E5 statistics are those of the checkpoint: one E5 with y 8.
    gpu_vblank();
    EXPECT_EQ(doff_cnt, 1u);
    EXPECT_EQ(doff_min, 8);
    // A second restore changes nothing.
    gp0_words({0xE1000000});
    GpuState after = gpu;
    backend_double.calls.clear();
    EXPECT_EQ(gpu_checkpoint_restore(), 0);
    EXPECT_TRUE(same_state(gpu, after));
    EXPECT_TRUE(backend_double.calls.empty());
}

TEST(GpuStateBlob, DigestFollowsTheBlobAndThePollCount) {
    busy_gpu();
    gpustat_read_count = 0;
    uint64_t a = gpu_state_digest();
    EXPECT_EQ(gpu_state_digest(), a);
    gpustat_read_count = 1;
    uint64_t b = gpu_state_digest();
    EXPECT_NE(a, b);
    // Back to 0, so that the next difference comes from lcf alone.
    gpustat_read_count = 0;
    gpu.lcf ^= 1;
    EXPECT_NE(gpu_state_digest(), a);
    // FNV-1a over the blob from the basis, then the poll count mixed in.
    gpu.lcf ^= 1;
    std::vector<uint8_t> blob = save_blob();
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t c : blob) h = (h ^ c) * 0x100000001B3ull;
    // a was taken with a poll count of 0, and xor with 0 leaves h as it is, so just the
    // multiplication remains.
    EXPECT_EQ(a, h * 0x100000001B3ull);
}
