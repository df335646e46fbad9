// The melody's waves played by the console's SPU the way the game keys them on: the looping
// wave keeps sounding its note, the one-shot wave ends by itself and falls silent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "guest/demo/assets.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_testlib.h"
#include "tools/demo_assets_gen.h"

namespace {

// Plays wave w on voice 0 at its base pitch for the given number of output samples.
std::vector<int16_t> play_wave(int w, uint32_t samples, uint16_t* endx) {
    const std::vector<uint8_t> f = demo_melody_file();
    DemoSpuHeader h;
    std::memcpy(&h, f.data(), sizeof h);
    spu_test_reset();
    upload_dma(h.spu_addr, std::vector<uint8_t>(f.begin() + h.adpcm_offset, f.begin() + h.adpcm_offset + h.adpcm_bytes));
    const DemoSpuWave& wv = h.waves[w];
    spu_voice_w(0, 0, 0x3FFF);
    spu_voice_w(0, 1, 0x3FFF);
    spu_voice_w(0, 2, wv.base_pitch);
    spu_voice_w(0, 3, uint16_t((h.spu_addr + wv.offset) / 8));
    spu_voice_w(0, 4, wv.adsr_lo);
    spu_voice_w(0, 5, wv.adsr_hi);
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x3FFF);
    spu_w(0x1AA, 0xC000);   // SPU on, unmuted
    spu_output_reset();
    spu_key_on(1);
    std::vector<int16_t> out;
    for (uint32_t done = 0; done < samples; done += 1000) {
        spu_test_advance_frames(1000);
        while (spu_output_queued() > 0)
            for (const AudioFrame& a : spu_pull_all()) out.push_back(a.left);
    }
    *endx = spu_r(0x19C);
    return out;
}

double goertzel(const std::vector<int16_t>& s, size_t from, size_t n, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / 44100.0);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) {
        const double v = s[i] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

int peak(const std::vector<int16_t>& s, size_t from, size_t to) {
    int p = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) p = std::max(p, std::abs(int(s[i])));
    return p;
}

}  // namespace

TEST(DemoMelodySpu, LoopingWaveKeepsSoundingItsNote) {
    uint16_t endx = 0;
    const std::vector<int16_t> out = play_wave(0, 44100, &endx);
    ASSERT_GE(out.size(), 44000u);
    EXPECT_TRUE(endx & 1) << "the loop end was never reached";
    // Still sounding at the end of the second, long after the four cycles ran out once.
    EXPECT_GT(peak(out, 40000, 44000), 2000);
    const double a4 = goertzel(out, 30000, 8192, 440.0);
    EXPECT_GT(a4, 20 * (goertzel(out, 30000, 8192, 330.0) + goertzel(out, 30000, 8192, 587.0)));
}

TEST(DemoMelodySpu, OneShotWaveEndsBySelf) {
    uint16_t endx = 0;
    const std::vector<int16_t> out = play_wave(1, 66000, &endx);   // 1.5 s; the pluck lasts 0.8 s
    ASSERT_GE(out.size(), 65000u);
    EXPECT_TRUE(endx & 1) << "the end block was never reached";
    EXPECT_GT(peak(out, 0, 4000), 4000);
    const double a3 = goertzel(out, 0, 8192, 220.0);
    EXPECT_GT(a3, 10 * (goertzel(out, 0, 8192, 165.0) + goertzel(out, 0, 8192, 293.0)));
    EXPECT_EQ(peak(out, 40000, 65000), 0) << "End+Mute should have silenced the voice";
}
