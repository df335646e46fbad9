// XA-ADPCM decoding, resampling to 44,100 Hz, the CD audio volume matrix and the silence
// reports, against values worked out by hand from the filter rule
//   sample = (nibble << shift) + ((s1 * K0 + s2 * K1 + 32) >> 6).
#include <gtest/gtest.h>

#include <vector>

#include "cdrom_testlib.h"
#include "runtime/cdrom/cdrom_xa.h"
#include "runtime/devices/audio_taps.h"

static std::vector<AudioFrame> decode(const Bytes& payload, bool stereo, int32_t hist[4]) {
    Bytes raw = xa_raw_sector(0, 1, 0, 0x64, stereo ? 1 : 0, payload);
    std::vector<AudioFrame> out(XA_MAX_DECODED);
    out.resize(xa_decode_sector(raw.data(), stereo, hist, out.data()));
    return out;
}

TEST(XaDecode, StereoUnitsPairLeftAndRightWithTheirOwnShift) {
    // Units 0 (left) and 1 (right) of group 0: filter 0, range 0 -> shift 12. Byte 0 of each
    // word is 0xF1: left nibble 1 -> 4096, right nibble 0xF (-1) -> -4096.
    std::vector<uint32_t> words(28, 0xF1);
    int32_t hist[4] = {0, 0, 0, 0};
    std::vector<AudioFrame> f = decode(xa_payload({0, 0, 0, 0, 0, 0, 0, 0}, words), true, hist);
    ASSERT_EQ(f.size(), 2016u) << "18 groups x 4 pairs x 28";
    for (int t = 0; t < 28; ++t) {
        EXPECT_EQ(f[t].left, 4096) << t;
        EXPECT_EQ(f[t].right, -4096) << t;
    }
    EXPECT_EQ(f[28].left, 0) << "pair 1 of group 0 has zero nibbles";
    EXPECT_EQ(f[2015].right, 0);
}

TEST(XaDecode, MonoFilterOneDecaysFromOneImpulse) {
    // Unit 0: filter 1 (K0 60), shift 12; one nibble of 1 then zeros:
    // 4096, (4096*60+32)>>6 = 3840, (3840*60+32)>>6 = 3600, 3375, 3164.
    std::vector<uint32_t> words(28, 0);
    words[0] = 0x01;
    int32_t hist[4] = {0, 0, 0, 0};
    std::vector<AudioFrame> f = decode(xa_payload({0x10, 0, 0, 0, 0, 0, 0, 0}, words), false, hist);
    ASSERT_EQ(f.size(), 4032u) << "18 groups x 8 units x 28";
    const int16_t want[5] = {4096, 3840, 3600, 3375, 3164};
    for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(f[t].left, want[t]) << t;
        EXPECT_EQ(f[t].right, want[t]) << "mono feeds both channels";
    }
    EXPECT_EQ(hist[2], hist[0]) << "right history follows the left after a mono sector";
    EXPECT_EQ(hist[3], hist[1]);
}

TEST(XaDecode, FilterTwoUsesBothHistoryTermsAndShiftsArithmetically) {
    // Unit 0: filter 2 (K0 115, K1 -52), range 12 -> shift 0. Nibbles 7, 7, 0, 8 (-8), F (-1):
    //   7; 7 + (805+32)>>6 = 20; (2300-364+32)>>6 = 30; -8 + (3450-1040+32)>>6 = 30;
    //   -1 + (3450-1560+32)>>6 = 29.
    std::vector<uint32_t> words = {0x7, 0x7, 0x0, 0x8, 0xF};
    words.resize(28, 0);
    int32_t hist[4] = {0, 0, 0, 0};
    std::vector<AudioFrame> f = decode(xa_payload({0x2C, 0, 0, 0, 0, 0, 0, 0}, words), false, hist);
    const int16_t want[5] = {7, 20, 30, 30, 29};
    for (int t = 0; t < 5; ++t) EXPECT_EQ(f[t].left, want[t]) << t;

    // A negative prediction rounds down: history -100, filter 1, nibble 0 -> (-6000+32)>>6 = -94.
    int32_t neg[4] = {-100, 0, 0, 0};
    f = decode(xa_payload({0x1C, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint32_t>(28, 0)), false, neg);
    EXPECT_EQ(f[0].left, -94);
}

TEST(XaDecode, SamplesSaturate) {
    // History 32000, filter 1, shift 12, nibble 7: 28672 + 30000 -> 32767; then unit 1 with
    // filter 0 and nibble 8: -32768.
    std::vector<uint32_t> words(28, 0);
    words[0] = 0x87;
    int32_t hist[4] = {32000, 0, 0, 0};
    std::vector<AudioFrame> f = decode(xa_payload({0x10, 0x00, 0, 0, 0, 0, 0, 0}, words), false, hist);
    EXPECT_EQ(f[0].left, 32767);
    EXPECT_EQ(f[28].left, -32768);
}

TEST(XaResample, LinearStepsToFortyFourOneHundred) {
    std::vector<AudioFrame> ramp(2016);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = {int16_t(i * 10), int16_t(-int(i) * 10)};
    std::vector<AudioFrame> out(XA_MAX_OUTPUT);
    EXPECT_EQ(xa_resample(ramp.data(), 2016, 37800, out.data(), XA_MAX_OUTPUT), 2352u);
    // Output k sits at input k * 6/7: 10 * k * 6 / 7 truncated.
    for (uint32_t k : {0u, 1u, 6u, 7u, 100u, 2350u}) {
        EXPECT_EQ(out[k].left, int16_t(10 * k * 6 / 7)) << k;
        EXPECT_EQ(out[k].right, int16_t(-int32_t(10 * k * 6 / 7))) << k;
    }
    std::vector<AudioFrame> mono(4032, AudioFrame{5, 5});
    EXPECT_EQ(xa_resample(mono.data(), 4032, 18900, out.data(), XA_MAX_OUTPUT), 9408u);
    EXPECT_EQ(xa_resample(mono.data(), 4032, 18900, out.data(), 100), 100u) << "the output limit";

    // Two frames at 18,900 Hz: 0, 428, 857, then the last frame held.
    const AudioFrame two[2] = {{0, 0}, {1000, 1000}};
    ASSERT_EQ(xa_resample(two, 2, 18900, out.data(), XA_MAX_OUTPUT), 5u);
    const int16_t want[5] = {0, 428, 857, 1000, 1000};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k].left, want[k]) << k;
}

TEST(CdVolume, MatrixScalesMixesAndSaturates) {
    struct Case {
        const char* name;
        uint8_t v[4];
        AudioFrame in, want;
    };
    const Case cases[] = {
        {"identity", {0x80, 0, 0, 0x80}, {1234, -567}, {1234, -567}},
        {"swap", {0, 0x80, 0x80, 0}, {1234, -567}, {-567, 1234}},
        {"half", {0x40, 0, 0, 0x40}, {1000, -1000}, {500, -500}},
        {"mono mix", {0x40, 0x40, 0x40, 0x40}, {1000, 3000}, {2000, 2000}},
        {"saturate", {0xFF, 0, 0xFF, 0}, {30000, 30000}, {32767, 0}},
        {"saturate low", {0xFF, 0, 0xFF, 0}, {-30000, -30000}, {-32768, 0}},
    };
    for (const Case& c : cases) {
        AudioFrame f = c.in;
        cd_volume_apply(&f, 1, c.v);
        EXPECT_EQ(f.left, c.want.left) << c.name;
        EXPECT_EQ(f.right, c.want.right) << c.name;
    }
}

TEST(XaSilence, RunsLongerThanSixtyThreeFramesAreReported) {
    std::vector<AudioFrame> f(300, AudioFrame{0, 0});
    f[100] = {1, 0};
    f[200] = {0, -1};   // 99 zeros between: reported; 63 at the end: not
    f.resize(264);
    audio_stats_reset();
    xa_report_silence(f.data(), uint32_t(f.size()), 1234, true);
    AudioEventEntry ev[8];
    ASSERT_EQ(audio_event_read(ev, 8), 2u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_XA_ZERO);
    EXPECT_EQ(ev[0].a, 1234);
    EXPECT_EQ(ev[0].b, 100u | 1u << 28);
    EXPECT_EQ(ev[1].b, 99u | 101u << 14 | 1u << 28);
}
