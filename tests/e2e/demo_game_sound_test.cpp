// The demo game's sound with its disc in the drive: the SPU melody and the CD-DA track.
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
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_state.h"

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
