// The build's own ROM as a small game: it boots from the reset vector, takes VBlank and root
// counter interrupts through its own exception handler, reads the pad through SIO0 and draws a
// display list by linked-list DMA. Run through the interpreter in scheduler_run for a fixed
// number of frames, everything it did must add up: frames, interrupts, pad, picture, timing.
// Set TANVELISK_REGEN_GOLDEN=1 to rewrite golden/rom_demo.png and print the hash of a
// deliberate change to the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl/gl_coherence.h"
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

// The same frames drawn by the OpenGL backend at internal scale 1 on llvmpipe and read back into
// the CPU image: the GL VRAM is the software renderer's golden VRAM, bit for bit. Every primitive
// of the list counts: the fill, the flat triangle's edges, the Gouraud quad's truncated colours,
// the textured quad's texel choice along its rows, the sprite, the line's end pixels, the upload,
// the copy and every mask bit.
TEST(RomDemo, OpenGlBackendAtScaleOneLeavesTheGoldenVram) {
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
    const uint32_t crc = rom_demo_vram_crc();
    gl_test_shutdown();

    int differing = 0;
    std::string first;
    for (int i = 0; i < 1024 * 512; i++) {
        if (gl[i] == soft[i]) continue;
        if (differing++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "(%d, %d): GL 0x%04X, software 0x%04X", i % 1024, i / 1024, gl[i], soft[i]);
            first = text;
        }
    }
    EXPECT_EQ(differing, 0) << "first at " << first;
    EXPECT_EQ(crc, GOLDEN_VRAM_CRC);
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
