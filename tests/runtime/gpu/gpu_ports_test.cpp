/*
 * Drives the GPU through its command and control ports and checks the registers, the status and
 * read words, and the effects on VBlank timing, the backend and VRAM. Control words go in through
 * gpu_gp1_write and drawing or copy words through gp0_words; results are read from the global gpu
 * state or back through the read functions. That state outlives a test, so tests set it up with
 * gpu_test_power_on and undo settings such as environment variables and the PAL default
 * themselves. A download has to be opened by a GP0 copy command before GPUREAD delivers pixels;
 * otherwise it repeats its latch.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "backend_double.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_ignored.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/vram_dirty.h"

namespace {

// Nothing is masked here, so values must be non-negative and fit 16 bits; a negative x would spill
// into the y half.
uint32_t xy(int x, int y) { return uint32_t(y) << 16 | uint32_t(x); }

// Bits that are always set: ready for a command word and for DMA blocks.
constexpr uint32_t STAT_READY = 1u << 26 | 1u << 28;

}  // namespace

TEST(GpuStat, PacksTheStateFields) {
    struct Case {
        const char* name;
        void (*set)();
        uint32_t expect;
    };
    // Expected values add up the fields by bit position: the texture page row gives 0xF + (1 << 4)
    // + (3 << 5) + (2 << 7) = 0x17F. Bit 23 means the display is disabled, so it is missing from
    // the row that clears display_disabled. The DMA direction sits in bits 29-30, and bit 25 is
    // set with it in both direction rows. The last row stores values wider than their fields: 2 in
    // one bit and 4 in two bits both leave 0.
    static const Case cases[] = {
        {"power-on: display disabled", [] {}, STAT_READY | 1u << 23},
        {"texture page", [] { gpu.texpage_x = 0xF; gpu.texpage_y = 1; gpu.semi_transparency = 3; gpu.texpage_colors = 2; },
         STAT_READY | 1u << 23 | 0x17F},
        {"dither, draw to display, masks", [] { gpu.dither_enabled = 1; gpu.draw_to_display = 1; gpu.set_mask_bit = 1; gpu.check_mask_bit = 1; },
         STAT_READY | 1u << 23 | 0x1E00},
        {"interlace field, reverse, texture disable", [] { gpu.interlace_field = 1; gpu.reverse_flag = 1; gpu.texture_disable = 1; },
         STAT_READY | 1u << 23 | 0xE000},
        {"display mode", [] { gpu.hres2 = 1; gpu.hres1 = 3; gpu.vres = 1; gpu.video_mode = 1; gpu.display_depth = 1; gpu.vertical_interlace = 1; gpu.display_disabled = 0; },
         STAT_READY | 0x7F0000},
        {"irq1", [] { gpu.irq1_flag = 1; }, STAT_READY | 1u << 23 | 1u << 24},
        {"dma direction 2", [] { gpu.dma_direction = 2; }, STAT_READY | 1u << 23 | 1u << 25 | 1u << 30},
        {"dma direction 1", [] { gpu.dma_direction = 1; }, STAT_READY | 1u << 23 | 1u << 25 | 1u << 29},
        {"vram read and lcf", [] { gpu.vram_read_active = 1; gpu.lcf = 1; }, STAT_READY | 1u << 23 | 1u << 27 | 1u << 31},
        {"only the low bits of a field count", [] { gpu.texpage_y = 2; gpu.hres1 = 4; }, STAT_READY | 1u << 23},
    };
    for (const Case& c : cases) {
        // Power-on before each row keeps the fields set by one row out of the next.
        gpu_test_power_on();
        c.set();
        EXPECT_EQ(gpu_read_gpustat(), c.expect) << c.name;
    }
}

TEST(Gp1, DisplayRegisters) {
    gpu_test_power_on();
    // The parameter means "off", so 0 switches the display on.
    gpu_gp1_write(0x03000000);
    EXPECT_EQ(gpu.display_disabled, 0u);
    gpu_gp1_write(0x04000003);
    EXPECT_EQ(gpu.dma_direction, 3u);
    // X takes bits 0-9 and Y bits 10-18. Bit 19 is set to show that it is dropped; if it were
    // kept, Y would read 0x3FF.
    gpu_gp1_write(0x05000000 | 0x1FF << 10 | 0x3FF | 1u << 19);
    EXPECT_EQ(gpu.display_area_x, 0x3FFu);
    EXPECT_EQ(gpu.display_area_y, 0x1FFu);
    // The horizontal range splits at bit 12, while the vertical range below splits at bit 10.
    gpu_gp1_write(0x06000000 | 0xC60 << 12 | 0x260);
    EXPECT_EQ(gpu.h_display_x1, 0x260u);
    EXPECT_EQ(gpu.h_display_x2, 0xC60u);
    gpu_gp1_write(0x07000000 | 0x108 << 10 | 0x18);
    EXPECT_EQ(gpu.v_display_y1, 0x18u);
    EXPECT_EQ(gpu.v_display_y2, 0x108u);
    // All eight mode bits are set, so the one-bit fields read 1 and the two-bit horizontal
    // resolution reads 3.
    gpu_gp1_write(0x080000FF);
    EXPECT_EQ(gpu.hres1, 3u);
    EXPECT_EQ(gpu.vres, 1u);
    EXPECT_EQ(gpu.video_mode, 1u);
    EXPECT_EQ(gpu.display_depth, 1u);
    EXPECT_EQ(gpu.vertical_interlace, 1u);
    EXPECT_EQ(gpu.hres2, 1u);
    EXPECT_EQ(gpu.reverse_flag, 1u);
    // 677376 is the 33,868,800 Hz CPU clock divided by 50 frames, and the 564480 below is the same
    // clock divided by 60.
    EXPECT_EQ(vblank_cycles, 677376u);   // PAL told to the timing side at once
    // Set by hand so that the next write has something to clear.
    gpu.interlace_field = 1;
    gpu_gp1_write(0x08000000);
    EXPECT_EQ(gpu.interlace_field, 0u);  // interlace off clears the field
    EXPECT_EQ(vblank_cycles, 564480u);
    gpu.irq1_flag = 1;
    gpu_gp1_write(0x02000000);
    EXPECT_EQ(gpu.irq1_flag, 0u);
    uint32_t x1, x2, y1, y2, h1, h2;
    gpu_display_ranges(&x1, &x2, &y1, &y2, &h1, &h2);
    // Null outputs are accepted; this call passes by returning.
    gpu_display_ranges(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(x1, 0x260u);
    EXPECT_EQ(y2, 0x108u);
}

TEST(Gp1, VerticalRangeBackwardsKeepsTheLast24BitHeight) {
    gpu_test_power_on();
    gpu_gp1_write(0x07000000 | 0x100 << 10 | 0x10);
    // The height is y2 - y1: 0x100 - 0x10 = 0xF0, or 240 lines.
    EXPECT_EQ(gpu.display24_height, 0xF0u);
    gpu_gp1_write(0x07000000 | 0x10 << 10 | 0x100);   // y2 < y1
    EXPECT_EQ(gpu.v_display_y1, 0x100u);
    EXPECT_EQ(gpu.v_display_y2, 0x10u);
    // The registers take the reversed range as written, but the difference would be negative, so
    // the stored height is left alone.
    EXPECT_EQ(gpu.display24_height, 0xF0u);
}

TEST(Gp1, DisplayBuffersKeepTheLastFourDistinctX) {
    gpu_test_power_on();
    // Emptied by hand, because a GPU reset leaves this list as it is, which the end of the test
    // checks.
    display_buffer_count = 0;
    // The second 0 is already known and does not renew its place. After 0, 320, 640 and 100 the
    // list is full, so 200 pushes out the 0.
    for (uint32_t x : {0u, 320u, 0u, 640u, 100u, 200u}) gpu_gp1_write(0x05000000 | x);
    ASSERT_EQ(display_buffer_count, 4u);
    EXPECT_EQ(display_buffer_x[0], 320u);   // 0 was dropped as the oldest
    EXPECT_EQ(display_buffer_x[1], 640u);
    EXPECT_EQ(display_buffer_x[2], 100u);
    EXPECT_EQ(display_buffer_x[3], 200u);
    gpu_gp1_write(0x05000000 | 640u);       // known: nothing changes
    EXPECT_EQ(display_buffer_x[0], 320u);
    gpu_gp1_write(0x00000000);              // reset keeps the list
    EXPECT_EQ(display_buffer_count, 4u);
}

TEST(Gp1, InformationRequestsLatchGpuread) {
    struct Case { uint32_t low; uint32_t expect; };
    // Requests 2 to 5 return the texture window, the two draw area corners and the draw offset as
    // set below; 7 returns 2 and 8 returns 0. The other codes leave the latch alone, hence 0xAAAA.
    // For request 5 the offset (-3, -8) is packed as 0x7F8 << 11 | 0x7FD = 0x3FC7FD.
    static const Case cases[] = {
        {2, 0x12345}, {3, 20u << 10 | 10}, {4, 200u << 10 | 300},
        {5, (uint32_t(-8) << 11 & 0x3FF800) | (uint32_t(-3) & 0x7FF)}, {7, 2}, {8, 0},
        {0, 0xAAAA}, {1, 0xAAAA}, {6, 0xAAAA}, {9, 0xAAAA}, {15, 0xAAAA},
    };
    for (const Case& c : cases) {
        gpu_test_power_on();
        gp0_words({0xE2012345, 0xE3000000 | 20 << 10 | 10, 0xE4000000 | 200 << 10 | 300,
                   0xE5000000 | (uint32_t(-8) & 0x7FF) << 11 | (uint32_t(-3) & 0x7FF)});
        // A non-zero marker lets an untouched latch be told from one overwritten with 0, as
        // request 8 does.
        gpu.gpuread_latch = 0xAAAA;
        gpu_gp1_write(0x10000000 | c.low);
        EXPECT_EQ(gpu_read_gpuread(), c.expect) << "low bits " << c.low;
        EXPECT_EQ(gpu_read_gpuread(), c.expect) << "latch stays, low bits " << c.low;
    }
    gpu_test_power_on();
    gpu_gp1_write(0x1F000007);   // any command 10-1F is an information request
    EXPECT_EQ(gpu_read_gpuread(), 2u);
    gpu_gp1_write(0x50000008);   // the command is bits 24-29: 0x10
    EXPECT_EQ(gpu_read_gpuread(), 0u);
}

TEST(Gpuread, DownloadAfterUpload) {
    gpu_test_power_on();
    // Six pixels travel as three words, low half first: row 50 gets 1, 2, 3 and row 51 gets 4, 5,
    // 6.
    gp0_words({0xA0000000, xy(100, 50), xy(3, 2), 0x00020001, 0x00040003, 0x00060005});
    gp0_words({0xC0000000, xy(100, 50), xy(3, 2)});
    // Bit 27 tells the program that pixels are waiting, and it goes out again with the last word.
    EXPECT_TRUE(gpu_read_gpustat() & 1u << 27);
    EXPECT_EQ(gpu_read_gpuread(), 0x00020001u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00040003u);   // second row starts inside the word
    EXPECT_EQ(gpu_read_gpuread(), 0x00060005u);
    EXPECT_EQ(gpu.vram_read_active, 0u);
    EXPECT_FALSE(gpu_read_gpustat() & 1u << 27);
    EXPECT_EQ(gpu_read_gpuread(), 0x00060005u);   // the latch repeats the last word
}

TEST(Gpuread, OnePixelDownloadEndsAfterItsLowHalf) {
    gpu_test_power_on();
    gpu_vram_image()[7 * 1024 + 9] = 0x7ABC;
    // The neighbour holds another value, so reading past the one-pixel width would show up in the
    // upper half of the word, which must stay 0.
    gpu_vram_image()[7 * 1024 + 10] = 0x1111;
    gp0_words({0xC0000000, xy(9, 7), xy(1, 1)});
    EXPECT_EQ(gpu_read_gpuread(), 0x7ABCu);
    EXPECT_EQ(gpu.vram_read_active, 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x7ABCu);
}

TEST(Gpuread, DownloadWrapsAtTheVramEdges) {
    gpu_test_power_on();
    gpu_vram_image()[511 * 1024 + 1023] = 1;
    gpu_vram_image()[511 * 1024 + 0] = 2;
    gpu_vram_image()[0 * 1024 + 1023] = 3;
    gpu_vram_image()[0 * 1024 + 0] = 4;
    // A 2 x 2 block that starts in the last column and row continues at column 0 and row 0, so the
    // reading order is 1 and 2 from row 511, then 3 and 4 from row 0.
    gp0_words({0xC0000000, xy(1023, 511), xy(2, 2)});
    EXPECT_EQ(gpu_read_gpuread(), 0x00020001u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00040003u);
}

TEST(Gpu24Bit, UploadEdgeIsLearntAndForgotten) {
    gpu_test_power_on();
    EXPECT_EQ(gpu_display24_visible_width(0, 320), 320u);   // 15-bit: unchanged
    gpu_gp1_write(0x08000010);                               // 24-bit display
    EXPECT_EQ(gpu_display_is_24bit(), 1);
    // The reset range 0x10 to 0x100 has this height as well. No settling is under way here, since
    // the 360-pixel upload below is learnt without a tick.
    gpu_gp1_write(0x07000000 | 0x100 << 10 | 0x10);          // height 240
    EXPECT_EQ(gpu_display24_visible_width(0, 320), 0u);      // nothing learnt yet
    // Narrow uploads teach nothing.
    gp0_words({0xA0000000, xy(0, 0), xy(255, 1)});
    // 255 pixels need 128 words, the last one half used. The transfer must get its full word
    // count, or the next command would be taken as pixel data.
    gp0_words(std::vector<uint32_t>(128, 0));
    EXPECT_EQ(gpu.display24_upload_right, 0u);
    gp0_words({0xA0000000, xy(0, 0), xy(360, 1)});
    gp0_words(std::vector<uint32_t>(180, 0));
    EXPECT_EQ(gpu.display24_upload_right, 360u);
    // A 24-bit pixel takes 3 bytes and a VRAM column 2, so 360 columns hold 240 pixels. The result
    // is also limited to the width asked for, as the next check shows with 200.
    EXPECT_EQ(gpu_display24_visible_width(0, 320), 240u);    // 2 x 360 / 3
    EXPECT_EQ(gpu_display24_visible_width(0, 200), 200u);
    EXPECT_EQ(gpu_display24_visible_width(360, 320), 0u);    // edge not right of x
    EXPECT_EQ(gpu_display24_visible_width(359, 320), 0u);    // 2 x 1 < 3
    // 1084 & 0x3FF = 60, and 2 x (360 - 60) / 3 = 200.
    EXPECT_EQ(gpu_display24_visible_width(1024 + 60, 320), 200u);  // x masked to 10 bits
    EXPECT_EQ(gpu_display24_visible_width(0, 0), 0u);
    // An upload running past the right edge counts as reaching it.
    gp0_words({0xA0000000, xy(900, 0), xy(256, 1)});
    gp0_words(std::vector<uint32_t>(128, 0));
    // 900 + 256 = 1156 is cut to 1024, the width of VRAM.
    EXPECT_EQ(gpu.display24_upload_right, 1024u);

    // A new 24-bit height forgets the edge and settles for three frames.
    gpu_gp1_write(0x07000000 | 0x110 << 10 | 0x10);
    // The height has gone from 240 to 0x110 - 0x10 = 256, which is what triggers the reset of the
    // edge.
    EXPECT_EQ(gpu.display24_upload_right, 0u);
    EXPECT_EQ(gpu.display24_settle_frames, 3);
    gp0_words({0xA0000000, xy(0, 0), xy(300, 1)});
    gp0_words(std::vector<uint32_t>(150, 0));
    EXPECT_EQ(gpu.display24_upload_right, 0u);               // not learnt while settling
    EXPECT_EQ(gpu_display24_settle_tick(), 1);
    EXPECT_EQ(gpu_display24_settle_tick(), 1);
    EXPECT_EQ(gpu_display24_settle_tick(), 1);
    // Three ticks use up the three frames. The fourth reports that settling is over, and the same
    // 300-pixel upload is then learnt.
    EXPECT_EQ(gpu_display24_settle_tick(), 0);
    gp0_words({0xA0000000, xy(0, 0), xy(300, 1)});
    gp0_words(std::vector<uint32_t>(150, 0));
    EXPECT_EQ(gpu.display24_upload_right, 300u);

    // Switching the depth forgets it too; so does the GL side's reset.
    gpu_gp1_write(0x08000000);
    EXPECT_EQ(gpu.display24_upload_right, 0u);
    gpu.display24_upload_right = 500;
    gpu_display24_reset_extent();
    EXPECT_EQ(gpu.display24_upload_right, 0u);
    gpu.display24_settle_frames = 2;
    // Clearing ends the wait at once, although two frames were still left.
    gpu_display24_settle_clear();
    EXPECT_EQ(gpu_display24_settle_tick(), 0);
}

TEST(GpuReset, ResetRestoresPowerOnRegisters) {
    gpu_test_power_on();
    // Registers are first moved away from their reset values; a field that already held its reset
    // value would prove nothing.
    gp0_words({0xE1000FFF, 0xE2000001, 0xE3000401, 0xE4000401, 0xE5000401, 0xE6000003});
    gpu_gp1_write(0x03000000);
    gpu_gp1_write(0x04000002);
    gpu_gp1_write(0x05000140);
    gpu_gp1_write(0x080000FF);
    // The download is opened but not read, and the upload below gets one of its two words, so the
    // reset has to break off transfers in progress.
    gp0_words({0xC0000000, 0, xy(2, 2)});
    gp0_words({0xA0000000, 0, xy(2, 2), 0x00020001});
    gpu.lcf = 1;
    gpu.gpuread_latch = 5;
    gpu.display24_upload_right = 9;
    // Emptied here so that the calls compared below are the ones the reset itself makes.
    backend_double.calls.clear();

    gpu_gp1_write(0x00000000);
    struct Field { const char* name; uint32_t value, expect; };
    // The table copies the values as it is built, so it has to come after the reset. The source
    // addresses go to 0xFFFFFFFF and not to 0, which is a valid RAM address.
    const Field fields[] = {
        {"texpage_x", gpu.texpage_x, 0}, {"semi_transparency", gpu.semi_transparency, 0},
        {"texpage_colors", gpu.texpage_colors, 0}, {"dither_enabled", gpu.dither_enabled, 0},
        {"texture_disable", gpu.texture_disable, 0}, {"texture_window_value", gpu.texture_window_value, 0},
        {"set_mask_bit", gpu.set_mask_bit, 0}, {"check_mask_bit", gpu.check_mask_bit, 0},
        {"draw_area_left", uint32_t(gpu.draw_area_left), 0}, {"draw_area_bottom", uint32_t(gpu.draw_area_bottom), 0},
        {"draw_offset_x", uint32_t(gpu.draw_offset_x), 0}, {"draw_offset_y", uint32_t(gpu.draw_offset_y), 0},
        {"hres1", gpu.hres1, 0}, {"hres2", gpu.hres2, 0}, {"video_mode", gpu.video_mode, 0},
        {"display_depth", gpu.display_depth, 0}, {"display_disabled", gpu.display_disabled, 1},
        {"dma_direction", gpu.dma_direction, 0}, {"lcf", gpu.lcf, 0},
        {"display_area_x", gpu.display_area_x, 0}, {"h_display_x1", gpu.h_display_x1, 0x200},
        {"h_display_x2", gpu.h_display_x2, 0xC00}, {"v_display_y1", gpu.v_display_y1, 0x10},
        {"v_display_y2", gpu.v_display_y2, 0x100}, {"gpuread_latch", gpu.gpuread_latch, 0},
        {"gp0_state", gpu.gp0_state, 0}, {"gp0_cmd_buf0", gpu.gp0_cmd_buf[0], 0},
        {"gp0_next_source_addr", gpu.gp0_next_source_addr, 0xFFFFFFFF},
        {"gp0_cmd_source_addr", gpu.gp0_cmd_source_addr, 0xFFFFFFFF},
        {"vram_write_w", gpu.vram_write_w, 0}, {"vram_write_col", gpu.vram_write_col, 0},
        {"vram_write_remaining", gpu.vram_write_remaining, 0}, {"vram_read_active", gpu.vram_read_active, 0},
        {"vram_read_h", gpu.vram_read_h, 0}, {"display24_upload_right", gpu.display24_upload_right, 0},
    };
    for (const Field& f : fields) EXPECT_EQ(f.value, f.expect) << f.name;
    EXPECT_EQ(gpu_read_gpustat(), STAT_READY | 1u << 23);
    // The upload stored pixel 1 while 0xE6000003 had the mask setting on, which adds bit 15:
    // 0x0001 | 0x8000.
    EXPECT_EQ(gpu_vram_image()[0], 0x8001);   // GP1 00 keeps VRAM (written with the mask bit)
    EXPECT_EQ(backend_double_draws(), (std::vector<std::string>{"init()", "set_dither(0)"}));
    EXPECT_EQ(vblank_cycles, 564480u);

    gpu_vram_dirty_set_tracking(1);
    // The dirty count is emptied just before the reset, so the 512 comes from the reset alone.
    gpu_vram_dirty_clear();
    // With argument 1 the reset clears VRAM as well, in contrast to GP1 00 above.
    gpu_reset(1);
    EXPECT_EQ(gpu_vram_image()[0], 0);
    EXPECT_EQ(gpu_vram_dirty_count(), 512u);
}

TEST(GpuReset, VideoStandardAtStartUp) {
    gpu_test_power_on();
    // The new default reaches both the mode and the VBlank timing at once, with no reset in
    // between.
    gpu_set_pal_default(1);
    EXPECT_EQ(gpu.video_mode, 1u);
    EXPECT_EQ(vblank_cycles, 677376u);
    // This reset passes over the configured default but does not forget it, as the next call
    // brings PAL back.
    gpu_reset(0);                        // GP1 00 goes back to NTSC
    EXPECT_EQ(gpu.video_mode, 0u);
    EXPECT_EQ(vblank_cycles, 564480u);
    gpu_reset_with_video_mode();         // start-up reset keeps the configured default
    EXPECT_EQ(gpu.video_mode, 1u);
    EXPECT_EQ(vblank_cycles, 677376u);
    // Also returns the global default to NTSC for the tests that follow.
    gpu_set_pal_default(0);
    EXPECT_EQ(vblank_cycles, 564480u);
}

TEST(GpuStat, PollHackRaisesVBlankAfterAThousandReads) {
    unsetenv("PSX_POLLHACK_VBLANK");
    gpu_test_power_on();
    // With the variable unset the reads are not even counted, so a thousand of them leave the
    // count at 0.
    for (int i = 0; i < 1000; i++) gpu_read_gpustat();
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(gpu.lcf, 0u);
    EXPECT_EQ(gpustat_read_count, 0u);

    // The variable is changed ahead of gpu_test_power_on, as in the first half, so the ports start
    // with the setting under test.
    setenv("PSX_POLLHACK_VBLANK", "1", 1);
    gpu_test_power_on();
    // This stops one read short of the limit; the next read is the thousandth, and its value is
    // kept for the checks below.
    for (int i = 0; i < 999; i++) gpu_read_gpustat();
    EXPECT_EQ(i_stat, 0u);
    uint32_t stat = gpu_read_gpustat();
    EXPECT_EQ(i_stat, 1u << IRQ_VBLANK);
    EXPECT_EQ(stat >> 31, 1u);           // lcf flipped before the value was packed
    EXPECT_EQ(pollhack_raise, 1u);
    // A VBlank restarts the count.
    for (int i = 0; i < 500; i++) gpu_read_gpustat();
    // The 500 reads stop halfway to the limit, so there is a running count for this call to clear.
    gpu_vblank();
    EXPECT_EQ(gpustat_read_count, 0u);
    unsetenv("PSX_POLLHACK_VBLANK");
    // The reset follows the unsetenv, so the ports are reset with the variable gone.
    gpu_ports_reset();
}

// GP1 commands the console leaves undefined (09-0F, 20-3F; 40-FF mirror 00-3F) change
// nothing; each is counted and reported once per code.
TEST(Gp1Ports, UndefinedCommandsAreIgnored) {
    gpu_test_power_on();
    const uint32_t stat = gpu_read_gpustat();
    // Compared as a difference, so counts left by earlier tests do not matter.
    const uint64_t before = gpu_ignored_command_count();
    testing::internal::CaptureStderr();
    for (uint32_t w : {0x09000001u, 0x0B0007FFu, 0x0F000000u, 0x20000504u, 0xE0000000u, 0x3F123456u})
        gpu_gp1_write(w);
    const std::string err = testing::internal::GetCapturedStderr();
    // 0xE0 & 0x3F = 0x20, so two of the six writes share a code. Both are counted, but the code is
    // reported once.
    EXPECT_EQ(gpu_ignored_command_count(), before + 6);
    EXPECT_EQ(gpu_read_gpustat(), stat);
    EXPECT_NE(err.find("GPU GP1 command 0x09"), std::string::npos) << err;
    EXPECT_NE(err.find("command 0x20"), std::string::npos) << err;
    // The inner search finds the first report and the outer one starts a character later, so npos
    // means there is no second report.
    EXPECT_EQ(err.find("command 0x20", err.find("command 0x20") + 1), std::string::npos) << "E0 mirrors 20, reported once: " << err;
    // 43 mirrors 03: display enable.
    gpu_gp1_write(0x43000000);
    EXPECT_EQ(gpu.display_disabled, 0u);
    // 0x43 & 0x3F = 0x03 is a defined command, so the count stays where it was.
    EXPECT_EQ(gpu_ignored_command_count(), before + 6);
}
