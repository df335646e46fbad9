// SPU float shadow mix: the switch and its default, the monitor's windows (silence, activation,
// net bad windows, doubling of the required good windows, calibration), the cubic voice mix that
// replaces a batch while active with its degradation message, and the real SPU running with the
// shadow on.
#include "runtime/devices/spu_shadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/devices/spu.h"
#include "spu_testlib.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWindow = 65536;   // frames per comparison window

void set_env(const char* v) {
    if (v != nullptr) setenv("PSX_AUDIO_SHADOW", v, 1); else unsetenv("PSX_AUDIO_SHADOW");
}

struct SpuShadowTest : ::testing::Test {
    void SetUp() override {
        set_env(nullptr);
        spu_shadow_set_default(true);
        spu_shadow_reset();
    }
    void TearDown() override {
        set_env(nullptr);
        spu_shadow_set_default(false);
        spu_test_reset();   // spu_reset restarts the monitor with the shadow off
    }
};

// A canon signal with a moving envelope (a tone under a slow swell); shadow = gain x canon.
float canon_at(uint64_t i) {
    return float(0.3 * std::sin(2 * kPi * double(i) / 100.0) * (0.55 + 0.4 * std::sin(2 * kPi * double(i) / 20000.0)));
}

// Batches through spu_shadow from hand-made capture records: voice 0 holds a constant sample v
// (so the cubic gives v at any position) at envelope and volumes of 0.5 x 1 x 1; the canonical
// frames are that level times canon_scale.
struct BatchFeed {
    uint64_t t = 0;
    std::vector<AudioFrame> frames;
    int32_t batch(float canon_scale, bool voice_valid = true) {
        ShadowFrameRecord* buf = spu_shadow_voice_buffers();
        frames.assign(SPU_SHADOW_CAPTURE_FRAMES, AudioFrame{});
        for (uint32_t i = 0; i < SPU_SHADOW_CAPTURE_FRAMES; ++i, ++t) {
            ShadowFrameRecord& fr = buf[i];
            fr = ShadowFrameRecord{};
            const int16_t v = int16_t(std::lrint(canon_at(t) * 65536.0f));
            fr.voices[0] = {{v, v, v, v}, 0.25f, 0x4000, 0x4000, 0x4000, uint8_t(voice_valid ? 1 : 0), 0};
            fr.main_l = fr.main_r = 0x4000;
            fr.enabled = 1;
            const float shadow = float(v) / 32768.0f * 0.5f;
            const int16_t c = int16_t(std::lrint(shadow * canon_scale * 32768.0f));
            frames[i] = {c, c};
        }
        spu_shadow_frames = SPU_SHADOW_CAPTURE_FRAMES;
        return spu_shadow(frames.data(), int32_t(frames.size()));
    }
    // A whole window; returns how many frames the last batch replaced.
    int32_t window(float canon_scale, bool voice_valid = true) {
        int32_t r = 0;
        for (int b = 0; b < kWindow / int(SPU_SHADOW_CAPTURE_FRAMES); ++b) r = batch(canon_scale, voice_valid);
        return r;
    }
};

}  // namespace

TEST_F(SpuShadowTest, SwitchReadsTheVariableOnceElseTheDefault) {
    struct Case { const char* value; bool def, expect; };
    const Case cases[] = {
        {"yes", false, true}, {"On", false, true}, {"1", false, true}, {"true", false, true},
        {"Y", false, true},   {"0", true, false},  {"no", true, false}, {"", true, false},
        {"2", true, false},   {"off", true, false}, {"OFF", true, false},   // "off" is not "on"
        {nullptr, true, true}, {nullptr, false, false},
    };
    for (const Case& c : cases) {
        set_env(c.value);
        spu_shadow_set_default(c.def);
        EXPECT_EQ(spu_shadow_enabled(), c.expect) << (c.value ? c.value : "(unset)") << " default " << c.def;
    }
    set_env("1");
    spu_shadow_set_default(false);
    EXPECT_TRUE(spu_shadow_enabled());
    set_env("0");
    EXPECT_TRUE(spu_shadow_enabled());   // cached until the default is set again
    spu_shadow_reset();
    ShadowStats st;
    spu_shadow_stats_get(&st);
    EXPECT_EQ(st.enabled, 1);
    EXPECT_EQ(st.gain, 1.0f);
    spu_shadow_set_default(false);
    EXPECT_FALSE(spu_shadow_enabled());

    // Start-up takes the player's setting as the default and says when the shadow is on.
    set_env(nullptr);
    testing::internal::CaptureStderr();
    spu_shadow_startup(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tanvelisk: SPU float-shadow enabled (verified-enhancement)\n");
    set_env("no");
    testing::internal::CaptureStderr();
    spu_shadow_startup(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(spu_shadow_enabled());
}

TEST_F(SpuShadowTest, SilenceNeverActivates) {
    for (int w = 0; w < 3; ++w) {
        int32_t r = 0;
        for (int k = 0; k < kWindow; ++k) r |= spu_shadow_compare(0.0005f, 0.0005f, 0.0005f, 0.0005f);
        EXPECT_EQ(r, 0) << "window " << w;
    }
    BatchFeed feed;
    for (int w = 0; w < 3; ++w) EXPECT_EQ(feed.window(0.0f), 0) << "window " << w;   // a silent canon
    ShadowStats st;
    spu_shadow_stats_get(&st);
    EXPECT_EQ(st.active, 0);
}

TEST_F(SpuShadowTest, ActivatesAfterOneWindowAndDoublesTheRequiredWindowsPerDegradation) {
    BatchFeed feed;
    auto good = [&] { return feed.window(1.0f) != 0; };          // true: active afterwards
    auto bad = [&] { return feed.window(1.0f, false) != 0; };    // the shadow lost its voice
    testing::internal::CaptureStderr();
    EXPECT_TRUE(good());   // the first window activates
    // One bad window followed by a good one leaves it active; so do bad, bad, good, bad until
    // the third net bad window.
    EXPECT_TRUE(bad());
    EXPECT_TRUE(good());
    EXPECT_TRUE(bad());
    EXPECT_TRUE(bad());
    EXPECT_TRUE(good());
    EXPECT_TRUE(bad());
    EXPECT_FALSE(bad());   // third net bad window

    const uint32_t required[] = {2, 4, 8, 16, 16};
    for (uint32_t round = 0; round < 5; ++round) {
        for (uint32_t g = 1; g < required[round]; ++g) EXPECT_FALSE(good()) << "round " << round << " window " << g;
        EXPECT_TRUE(good()) << "round " << round;
        EXPECT_TRUE(bad());
        EXPECT_TRUE(bad());
        EXPECT_FALSE(bad()) << "round " << round;
    }
    // A bad window while inactive starts the count again.
    EXPECT_FALSE(good());
    EXPECT_FALSE(bad());
    for (int g = 0; g < 15; ++g) EXPECT_FALSE(good());
    EXPECT_TRUE(good());
    ShadowStats st;
    spu_shadow_stats_get(&st);
    EXPECT_EQ(st.degrade_count, 6u);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t p = err.find("DEGRADED"); p != std::string::npos; p = err.find("DEGRADED", p + 1)) ++lines;
    EXPECT_EQ(lines, 6u);   // one line per degradation

    spu_shadow_clear();   // the monitor alone: one good window again
    EXPECT_TRUE(good());
}

TEST_F(SpuShadowTest, WindowVerdictsByLevelAndCorrelation) {
    struct Case { float gain; bool anti; int32_t expect; };
    const Case cases[] = {
        {1.0f, false, 1},   // tracks
        {1.1f, false, 1},
        {0.0f, false, 2},   // ratio 0
        {6.0f, false, 2},   // ratio above 5: no calibration either
        {0.5f, false, 0},   // a steady offset: a calibration window
        {1.4f, false, 0},
        {1.0f, true, 2},    // the right level, the envelope moving against the canon
    };
    for (const Case& c : cases) {
        spu_shadow_clear();
        int32_t r = 0;
        for (int k = 0; k < kWindow; ++k) {
            const float x = canon_at(uint64_t(k));
            float s = x * c.gain;
            if (c.anti) s = float(0.3 * std::sin(2 * kPi * k / 100.0) * (0.55 - 0.4 * std::sin(2 * kPi * k / 20000.0)));
            r = spu_shadow_compare(x, x, s, s);
        }
        EXPECT_EQ(r, c.expect) << "gain " << c.gain << (c.anti ? " anti" : "");
    }
}


TEST_F(SpuShadowTest, CalibratesASteadyLevelOffsetOnceThenActivates) {
    ASSERT_NE(spu_shadow_voice_buffers(), nullptr);
    BatchFeed feed;
    ShadowStats st;
    for (int w = 0; w < 3; ++w) {
        EXPECT_EQ(feed.window(2.0f), 0) << "window " << w;   // the canon plays twice as loud
        spu_shadow_stats_get(&st);
        EXPECT_EQ(st.active, 0) << "window " << w;
        EXPECT_NEAR(st.last_ratio, 0.5f, 0.01f) << "window " << w;
    }
    EXPECT_NEAR(st.gain, 2.0f, 0.02f);
    EXPECT_EQ(feed.window(2.0f), 2048);   // now at the canon's level: good, active, replaced
    spu_shadow_stats_get(&st);
    EXPECT_EQ(st.active, 1);
    EXPECT_NEAR(st.last_ratio, 1.0f, 0.01f);
    for (uint32_t i = 0; i < feed.frames.size(); i += 97) {
        const int16_t v = int16_t(std::lrint(canon_at(feed.t - SPU_SHADOW_CAPTURE_FRAMES + i) * 65536.0f));
        const float expect = float(v) / 32768.0f * 0.5f * st.gain * 32768.0f;
        EXPECT_EQ(feed.frames[i].left, int16_t(expect)) << i;   // truncated toward zero
    }
}

TEST_F(SpuShadowTest, ActiveShadowReplacesTheBatchWithTheCubicMix) {
    BatchFeed feed;
    ASSERT_EQ(feed.window(1.0f), 2048);
    ShadowFrameRecord* buf = spu_shadow_voice_buffers();
    for (int i = 0; i < 3; ++i) buf[i] = ShadowFrameRecord{};
    // Frame 0: the cubic through 0, 0, 16384, 0 at t = 0.5 is 9216; envelope 0.5; left volume 1,
    // right 0.5; a second voice that is not valid adds nothing.
    buf[0].voices[3] = {{0, 0, 16384, 0}, 0.5f, 0x4000, 0x4000, 0x2000, 1, 0};
    buf[0].voices[9] = {{9999, 9999, 9999, 9999}, 0.0f, 0x7FFF, 0x3FFF, 0x3FFF, 0, 0};
    buf[0].main_l = buf[0].main_r = 0x4000;
    buf[0].enabled = 1;
    // Frame 1: the SPU was off. Frame 2: two voices, half main volume on the left.
    buf[1].voices[0] = {{1000, 1000, 1000, 1000}, 0.0f, 0x4000, 0x4000, 0x4000, 1, 0};
    buf[2].voices[0] = {{8192, 8192, 8192, 8192}, 0.9f, 0x8000, 0x4000, 0x4000, 1, 0};
    buf[2].voices[47] = {{8192, 8192, 8192, 8192}, 0.1f, 0x8000, 0x4000, -0x4000, 1, 0};
    buf[2].main_l = 0x2000;
    buf[2].main_r = 0x4000;
    buf[2].enabled = 1;
    spu_shadow_frames = 3;
    AudioFrame frames[5] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    EXPECT_EQ(spu_shadow(frames, 5), 3);
    const float gain = [] { ShadowStats st; spu_shadow_stats_get(&st); return st.gain; }();
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(frames[0].left, 4608);    // 9216 x 0.5
    EXPECT_EQ(frames[0].right, 2304);
    EXPECT_EQ(frames[1].left | frames[1].right, 0);
    EXPECT_EQ(frames[2].left, 8192);    // (8192 + 8192) x 0.5 (main)
    EXPECT_EQ(frames[2].right, 0);      // +8192 - 8192
    EXPECT_EQ(frames[3].left, 4);       // beyond the captured frames: canonical
    EXPECT_EQ(frames[4].left, 5);
    spu_shadow_frames = 0;
    EXPECT_EQ(spu_shadow(frames, 5), 0);   // nothing captured
    EXPECT_EQ(spu_shadow(frames, 0), 0);
}

TEST_F(SpuShadowTest, ThreeBadWindowsRevertToTheCanonWithOneMessage) {
    BatchFeed feed;
    ASSERT_EQ(feed.window(1.0f), 2048);
    EXPECT_EQ(feed.window(1.0f, false), 2048);   // the voice is gone from the shadow: bad
    EXPECT_EQ(feed.window(1.0f, false), 2048);   // bad again, still active
    testing::internal::CaptureStderr();
    EXPECT_EQ(feed.window(1.0f, false), 0);      // the third: reverted
    feed.window(1.0f, false);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string msg = "shadow/canon correlation 0.00, level ratio 0.00 (driver variant or unsupported feature)";
    EXPECT_EQ(err, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 " + msg + "\n");
    ShadowStats st;
    spu_shadow_stats_get(&st);
    EXPECT_EQ(st.active, 0);
    EXPECT_EQ(st.degrade_count, 1u);
    EXPECT_EQ(std::string(st.last_message), msg);
    EXPECT_EQ(feed.batch(1.0f), 0);   // the canonical frames come through untouched now
}

TEST_F(SpuShadowTest, RealSpuVoiceActivatesTheShadowAndStaysCloseToTheCanon) {
    // One voice looping a block with a slow wave; default envelope (full), volumes 0x3FFF.
    auto run = [](bool shadow_on, std::vector<AudioFrame>* tail) {
        spu_shadow_set_default(shadow_on);
        spu_test_reset();
        int8_t n[28];
        for (int i = 0; i < 28; ++i) n[i] = int8_t(std::lrint(7 * std::sin(2 * kPi * i / 28.0)));
        upload_fifo(0x2000, adpcm_block(4, 3, n));   // shift 4, end + repeat
        spu_voice_w(0, 0, 0x3FFF);
        spu_voice_w(0, 1, 0x3FFF);
        spu_voice_w(0, 2, 0x0400);   // a quarter source sample per output frame
        spu_voice_w(0, 3, 0x2000 / 8);
        spu_voice_w(0, 7, 0x2000 / 8);
        spu_w(0x180, 0x3FFF);
        spu_w(0x182, 0x3FFF);
        spu_w(0x1AA, 0x8000);
        spu_key_on(1);
        for (int c = 0; c < 14; ++c) {   // 14 x 10,000 frames: two whole windows
            spu_test_advance_frames(10000);
            *tail = spu_pull_all();
        }
    };
    std::vector<AudioFrame> canon, shadow;
    run(false, &canon);
    ShadowStats st;
    spu_shadow_stats_get(&st);
    EXPECT_EQ(st.enabled, 0);
    run(true, &shadow);
    spu_shadow_stats_get(&st);
    EXPECT_EQ(st.enabled, 1);
    EXPECT_EQ(st.active, 1);
    EXPECT_EQ(st.degrade_count, 0u);
    EXPECT_NEAR(st.last_ratio, 1.0f, 0.05f);
    EXPECT_GE(st.last_correlation, 0.5f);
    ASSERT_EQ(canon.size(), shadow.size());
    // The capture takes the samples around the voice's position, the Gaussian filter the ones
    // before it: the shadow leads by a few source samples. Aligned, the two agree closely.
    int peak = 0;
    for (const AudioFrame& f : canon) peak = std::max(peak, std::abs(int(f.left)));
    double best = 1e30;
    int differ = 0;
    for (int lag = -24; lag <= 24; ++lag) {
        double sq = 0;
        for (size_t i = 32; i + 32 < canon.size(); ++i) {
            const double d = canon[i].left - shadow[i - lag].left;
            sq += d * d;
        }
        best = std::min(best, std::sqrt(sq / double(canon.size() - 64)));
    }
    for (size_t i = 0; i < canon.size(); ++i) differ += canon[i].left != shadow[i].left;
    EXPECT_GT(peak, 1000);
    EXPECT_GT(differ, 0);          // the shadow is what plays
    EXPECT_LT(best, peak / 20.0);  // and it tracks the canonical mix (RMS difference)
}
