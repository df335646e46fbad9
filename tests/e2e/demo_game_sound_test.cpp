// The demo game with its disc in the drive: the SPU melody, the CD-DA track and the MDEC title.
// (Apart from the other demo tests: the CD-ROM state header and the game configuration header
// cannot be included together.)
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo_game_testlib.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_state.h"
#include "runtime/gpu/gpu_state.h"

namespace {

uint32_t voices_seen_active = 0;
void note_voices(uint32_t) {
    SpuStatusSnapshot s;
    spu_status_get(&s);
    voices_seen_active |= s.active_mask;
}

// The melody's waves reach sound RAM as the file has them, notes are keyed on one after the
// other on the first voices with reverb on them, and the CD's audio is mixed in.
TEST(DemoGame, PlaysItsMelodyWithReverbAndTheCdTrack) {
    std::string error;
    ASSERT_TRUE(demo_game_power_on(error, GUEST_DIR "/demo.cue")) << error;
    voices_seen_active = 0;
    demo_game_run(240, note_voices);
    EXPECT_EQ(demo_status(DEMO_ERROR), 0u);
    EXPECT_GE(demo_status(DEMO_NOTES), 4u);
    EXPECT_NE(voices_seen_active & 0xF, 0u);
    EXPECT_EQ(voices_seen_active & ~0xFu, 0u) << "the melody uses voices 0-3";

    std::ifstream f(GUEST_DIR "/demo_disc_root/MELODY.SPU", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 76u);
    auto u32 = [&](size_t o) { return uint32_t(file[o] | file[o + 1] << 8 | file[o + 2] << 16) | uint32_t(file[o + 3]) << 24; };
    const uint32_t spu_addr = u32(8), adpcm_off = u32(12), adpcm_bytes = u32(16);
    ASSERT_LE(adpcm_off + adpcm_bytes, file.size());
    std::vector<uint8_t> ram(adpcm_bytes);
    ASSERT_EQ(spu_ram_read(spu_addr, ram.data(), adpcm_bytes), adpcm_bytes);
    EXPECT_TRUE(std::equal(ram.begin(), ram.end(), file.begin() + adpcm_off)) << "ADPCM data in sound RAM";

    SpuRegsSnapshot regs;
    spu_regs_get(&regs);
    EXPECT_EQ(regs.reverb_enabled, 1u);
    EXPECT_EQ(regs.eon & 0xF, 0xFu);
    EXPECT_EQ(regs.ctrl & 0x8001, 0x8001) << "SPU on, CD audio mixed in";
    SpuStatusSnapshot st;
    spu_status_get(&st);
    EXPECT_NE(st.cd_l, 0);
    EXPECT_NE(st.cd_r, 0);
    // Track 2 plays, and is started again after it ends (it lasts a few seconds).
    EXPECT_NE(g_cdrom.stat & CD_STAT_PLAYING, 0) << "stat " << std::hex << int(g_cdrom.stat);
    demo_game_run(600);
    EXPECT_NE(g_cdrom.stat & CD_STAT_PLAYING, 0) << "after the track's end, stat " << std::hex << int(g_cdrom.stat);
    EXPECT_EQ(demo_status(DEMO_ERROR), 0u);
}

}  // namespace

namespace {

size_t colours_in(int x0, int y0, int w, int h) {
    const uint16_t* vram = gpu_vram_image();
    std::vector<uint16_t> seen;
    for (int y = y0; y < y0 + h; y += 2)
        for (int x = x0; x < x0 + w; x += 2) seen.push_back(vram[y * 1024 + x] & 0x7FFF);
    std::sort(seen.begin(), seen.end());
    return size_t(std::unique(seen.begin(), seen.end()) - seen.begin());
}

uint32_t title_state_at_30 = 0;
bool title_copied_at_30 = false, title_seen = false;
uint32_t first_game_frame_host = 0;
void look_at_title(uint32_t host) {
    if (!first_game_frame_host && demo_status(DEMO_FRAME) >= 1) first_game_frame_host = host;
    // The game's own frame 30 (the load from the disc takes the first host frames).
    if (title_seen || demo_status(DEMO_FRAME) < 30) return;
    title_seen = true;
    title_state_at_30 = demo_status(DEMO_MDEC_TITLE);
    // The buffer on screen holds the decoded picture: a row of it equals the decode's row.
    const uint16_t* vram = gpu_vram_image();
    const int shown_y = demo_status(DEMO_DISPLAYED) ? 240 : 0;
    title_copied_at_30 = std::equal(vram + (256 + 100) * 1024 + 640, vram + (256 + 100) * 1024 + 960,
                                    vram + (shown_y + 100) * 1024);
}

// The title picture is decoded by the MDEC from the disc's stream, shown for the first two
// seconds, then the game goes on to the scene.
TEST(DemoGame, ShowsTheMdecTitlePictureFirst) {
    std::string error;
    ASSERT_TRUE(demo_game_power_on(error, GUEST_DIR "/demo.cue")) << error;
    title_seen = false;
    demo_game_run(300, look_at_title);
    ASSERT_TRUE(title_seen) << "first game frame at host frame " << first_game_frame_host;
    EXPECT_EQ(title_state_at_30, 1u);
    EXPECT_TRUE(title_copied_at_30);
    EXPECT_GT(colours_in(640, 256, 320, 240), 64u) << "a decoded picture, not a fill";
    demo_game_run(120);
    EXPECT_EQ(demo_status(DEMO_MDEC_TITLE), 2u);
    EXPECT_FALSE(std::equal(gpu_vram_image() + 100 * 1024, gpu_vram_image() + 100 * 1024 + 320,
                            gpu_vram_image() + (256 + 100) * 1024 + 640)) << "the scene after the title";
    EXPECT_EQ(demo_status(DEMO_ERROR), 0u);
}

uint32_t start_from_frame = 0, title_at_30 = 0;
void press_start_in_game(uint32_t) {
    const bool press = demo_status(DEMO_FRAME) >= start_from_frame && demo_status(DEMO_FRAME) < start_from_frame + 5;
    pad_set_buttons(0, press ? uint16_t(~0x0008) : 0xFFFF);
}

// Start ends the title early: the scene comes at once, not after 120 frames.
TEST(DemoGame, StartEndsTheTitleEarly) {
    std::string error;
    ASSERT_TRUE(demo_game_power_on(error, GUEST_DIR "/demo.cue")) << error;
    start_from_frame = 10;
    title_at_30 = 0xFFFFFFFF;
    demo_game_run(300, [](uint32_t host) {
        press_start_in_game(host);
        if (title_at_30 == 0xFFFFFFFF && demo_status(DEMO_FRAME) >= 30) title_at_30 = demo_status(DEMO_MDEC_TITLE);
    });
    pad_set_buttons(0, 0xFFFF);
    EXPECT_EQ(title_at_30, 2u) << "the title's state at game frame 30";
    EXPECT_EQ(demo_status(DEMO_ERROR), 0u);
}

}  // namespace
