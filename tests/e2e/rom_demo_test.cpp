// The build's own ROM as a small game: it boots from the reset vector, takes VBlank and root
// counter interrupts through its own exception handler, reads the pad through SIO0 and draws a
// display list by linked-list DMA. Run through the interpreter in scheduler_run for a fixed
// number of frames, everything it did must add up: frames, interrupts, pad, picture, timing.
// Set TANVELISK_REGEN_GOLDEN=1 to rewrite golden/rom_demo.png and print the hash of a
// deliberate change to the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl_coherence.h"
#include "render/gl_testlib.h"
#include "rom_demo_testlib.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/pad.h"

namespace {

constexpr uint32_t FRAMES = 10;
constexpr uint32_t GOLDEN_VRAM_CRC = 0x5F1A045E;
const std::string kGoldenPng = std::string(TEST_SOURCE_DIR) + "/e2e/golden/rom_demo.png";

bool regenerate() {
    const char* v = std::getenv("TANVELISK_REGEN_GOLDEN");
    return v && v[0] == '1';
}

// The buttons the host feeds at each host frame, and what the guest had stored by then.
uint16_t buttons_for(uint32_t frame) { return uint16_t(~(0x0101u << (frame % 8))); }
std::vector<uint32_t> guest_pad_seen;

void feed_pad(uint32_t frame) {
    guest_pad_seen.push_back(rom_demo_word(ROM_PAD_BUTTONS) & 0xFFFF);
    pad_set_buttons(0, buttons_for(frame));
}

struct Standard {
    const char* name;
    bool pal;
    uint32_t period;
};
const Standard standards[] = {{"NTSC", false, VBLANK_CYCLES_NTSC}, {"PAL", true, VBLANK_CYCLES_PAL}};

TEST(RomDemo, RunsFramesInterruptsPadAndTimingForEachStandard) {
    for (const Standard& s : standards) {
        SCOPED_TRACE(s.name);
        rom_demo_power_on(s.pal);
        guest_pad_seen.clear();
        const std::vector<uint64_t> at = rom_demo_run(FRAMES, feed_pad);
        ASSERT_EQ(at.size(), FRAMES);

        EXPECT_EQ(rom_demo_word(ROM_MARKER), 0x50530003u);
        EXPECT_EQ(rom_demo_word(ROM_VIDEO_PAL), s.pal ? 1u : 0u) << "the ROM keeps the console's standard";
        // The loop stops inside host frame N, before the guest takes that VBlank's interrupt.
        EXPECT_EQ(rom_demo_word(ROM_VBLANK_COUNT), FRAMES - 1);
        EXPECT_EQ(rom_demo_word(ROM_FRAME_COUNT), rom_demo_word(ROM_VBLANK_COUNT))
            << "one finished frame (pad read, list drawn) per VBlank";
        // Channel 2 interrupts at the end of each transfer: the texture upload, then one list
        // per frame.
        EXPECT_EQ(rom_demo_word(ROM_DMA_IRQ_COUNT), rom_demo_word(ROM_FRAME_COUNT) + 1);
        // Root counter 2 interrupts every ROM_TIMER2_PERIOD cycles from (almost) the start.
        EXPECT_EQ(rom_demo_word(ROM_TIMER2_COUNT), uint32_t(at.back() / ROM_TIMER2_PERIOD));

        // Guest time per frame is the standard's VBlank period, exactly.
        EXPECT_EQ(at[0], s.period);
        for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], s.period) << "frame " << i + 1;

        // At host frame k the guest holds what the host fed at frame k - 1.
        ASSERT_EQ(guest_pad_seen.size(), FRAMES);
        EXPECT_EQ(guest_pad_seen[0], 0u) << "nothing read before the first VBlank";
        for (uint32_t k = 2; k <= FRAMES; ++k) EXPECT_EQ(guest_pad_seen[k - 1], buttons_for(k - 1)) << "frame " << k;
        EXPECT_EQ(rom_demo_word(ROM_PAD_BUTTONS) & 0xFFFF, buttons_for(FRAMES - 1));
        EXPECT_EQ(rom_demo_byte(ROM_PAD_ID), 0x41) << "digital pad";
        EXPECT_EQ(rom_demo_byte(ROM_PAD_READY), 0x5A);
        EXPECT_EQ(rom_demo_byte(ROM_PAD_ACKS), 4) << "an acknowledge after every byte but the last";
    }
}

TEST(RomDemo, VramAfterTheLastFrameMatchesTheGoldenPicture) {
    // The picture does not depend on the standard: both end in the same VRAM.
    uint32_t crc[2] = {};
    for (int i = 0; i < 2; ++i) {
        rom_demo_power_on(standards[i].pal);
        rom_demo_run(FRAMES);
        crc[i] = rom_demo_vram_crc();
    }
    EXPECT_EQ(crc[0], crc[1]);
    if (regenerate()) {
        ASSERT_TRUE(rom_demo_write_vram_png(kGoldenPng)) << kGoldenPng;
        std::printf("golden rom_demo crc 0x%08X\n", crc[0]);
        return;
    }
    EXPECT_EQ(crc[0], GOLDEN_VRAM_CRC) << "the picture changed; review it and regenerate";
    std::FILE* f = std::fopen(kGoldenPng.c_str(), "rb");
    EXPECT_NE(f, nullptr) << "missing review picture " << kGoldenPng;
    if (f) std::fclose(f);
}

// The same frames drawn by the OpenGL backend at 1x on llvmpipe and read back into the CPU image,
// against the software renderer's VRAM of the same run (the golden picture). Everything the two
// rasterize the same way is equal bit for bit: the fill, the flat triangle's inside, the sprite,
// the line, the upload, the copy of untouched pixels, and every mask bit. Named exceptions, by
// the screen box of the primitive (the copy carries the textured quad's pixels to the right):
// - the Gouraud quad: the software rasterizer truncates each row's colour toward the row's left
//   value from 5-bit corner values, GL interpolates in floating point and rounds into the 8-bit
//   surface, so a channel may be up to two 5-bit steps apart;
// - the textured quad and its copy: the software rasterizer interpolates texture coordinates
//   along each row from the edges' values at the integer span ends, GL at the pixel centre, so
//   the texel chosen may differ by one;
// - the flat triangle: a pixel on its top vertex or edges may be drawn by one side only;
// - the yellow line (and its copy): at 1x GL draws a GL line, whose diamond-exit rule leaves out
//   the end pixel and may step to the other pixel of a tie, so one side alone holds some of its
//   pixels.
TEST(RomDemo, OpenGlBackendMatchesTheGoldenVramOutsideTheNamedExceptions) {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no OpenGL window";
    rom_demo_power_on(false);
    rom_demo_run(FRAMES);
    ASSERT_EQ(rom_demo_vram_crc(), GOLDEN_VRAM_CRC);
    const std::vector<uint16_t> soft(gpu_vram_image(), gpu_vram_image() + 1024 * 512);
    rom_demo_power_on(false);
    ASSERT_EQ(gl_test_create(), 1);
    renderer_init(gpu_vram_image());
    rom_demo_run(FRAMES);
    sync_cpu();
    const std::vector<uint16_t> gl(gpu_vram_image(), gpu_vram_image() + 1024 * 512);
    gl_test_shutdown();

    struct Exception {
        const char* name;
        int x0, y0, x1, y1;   // inclusive
        int max_pixels, max_step;
    };
    const Exception exceptions[] = {
        {"Gouraud quad", 170, 20, 300, 120, 11000, 2},
        {"textured quad", 20, 140, 95, 215, 600, 31},
        {"copy of the textured quad", 210, 145, 285, 220, 600, 31},
        {"flat triangle", 20, 20, 140, 120, 20, 31},
    };
    constexpr uint16_t kYellow = 0x03FF;
    int outside = 0, mask = 0, line = 0;
    std::string first;
    int pixels[4] = {}, steps[4] = {};
    for (int i = 0; i < 1024 * 512; i++) {
        if (gl[i] == soft[i]) continue;
        const int x = i % 1024, y = i / 1024;
        if ((gl[i] ^ soft[i]) & 0x8000) mask++;
        if (gl[i] == kYellow || soft[i] == kYellow) {
            line++;
            continue;
        }
        int k = 0;
        while (k < 4 && !(x >= exceptions[k].x0 && x <= exceptions[k].x1 && y >= exceptions[k].y0 &&
                          y <= exceptions[k].y1))
            k++;
        if (k == 4) {
            if (first.empty()) first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            outside++;
            continue;
        }
        pixels[k]++;
        for (int s = 0; s < 15; s += 5)
            steps[k] = std::max(steps[k], std::abs(int((gl[i] >> s) & 31) - int((soft[i] >> s) & 31)));
    }
    EXPECT_EQ(outside, 0) << "first at " << first;
    EXPECT_EQ(mask, 0);
    EXPECT_LE(line, 160) << "line pixels held by one side only";
    for (int k = 0; k < 4; k++) {
        EXPECT_LE(pixels[k], exceptions[k].max_pixels) << exceptions[k].name;
        EXPECT_LE(steps[k], exceptions[k].max_step) << exceptions[k].name;
    }
}

TEST(RomDemo, NoPadOnThePortReadsAsNoAnswer) {
    rom_demo_power_on(false);
    pad_set_connected(0, 0);
    rom_demo_run(3);
    EXPECT_EQ(rom_demo_word(ROM_FRAME_COUNT), 2u) << "the frame loop keeps running without a pad";
    EXPECT_EQ(rom_demo_byte(ROM_PAD_ID), 0xFF);
    EXPECT_EQ(rom_demo_byte(ROM_PAD_ACKS), 0) << "the driver gave up after the first byte";
    EXPECT_EQ(rom_demo_word(ROM_PAD_BUTTONS) & 0xFFFF, 0xFFFFu);
}

}  // namespace
