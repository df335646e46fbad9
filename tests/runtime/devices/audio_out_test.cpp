// Host audio output: the pump (2,048-frame cap, fade-in, volume, discard, reset request,
// underrun reports), the legacy queue path (skip above 200 ms, underrun when drained, opened at
// 44,100 Hz), the stream callback and its chunking, start-up with the dummy driver and a real
// pull through the resampler, the frontend's modes, mute and unmute, statistics and shutdown.
#include "runtime/devices/audio_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/sdl_audio.h"
#include "runtime/devices/audio_resampler.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/savestate/volume.h"
#include "spu_testlib.h"

namespace {

constexpr uint32_t kFakeDevice = 0xFEED;   // a device id with no stream behind it

// The SPU with CD audio as its only source: main volume 0x7FFE, CD volume 0x7FFF.
int16_t spu_level(int x) { return int16_t((((x * 0x7FFF) >> 15) * 0x7FFE) >> 15); }

void spu_cd_through() {
    spu_w(0x180, 0x3FFF);
    spu_w(0x182, 0x3FFF);
    spu_w(0x1B0, 0x7FFF);
    spu_w(0x1B2, 0x7FFF);
    spu_w(0x1AA, 0x8001);
}

// Puts n frames into the SPU output queue: CD input x(i), then n frames of guest time.
template <class F>
void queue_frames(uint32_t n, F x) {
    std::vector<AudioFrame> in(n);
    for (uint32_t i = 0; i < n; ++i) in[i] = {int16_t(x(i)), int16_t(-x(i))};
    cd_audio_push(in.data(), int32_t(n));
    spu_test_advance_frames(n);
}

// The normal path without SDL: a device id and a ready resampler, so the pump pushes into the
// ring, where the test reads the frames back.
void fake_resampler_device() {
    AudioResamplerConfig c;
    resampler_default_config(&c);
    c.in_rate = 44100;
    c.out_rate = 44100;
    ASSERT_EQ(resampler_init(&audio_resampler, &c), 0);
    resampler_ready = true;
    host_audio_device = kFakeDevice;
}

std::vector<AudioFrame> ring_since(uint64_t from) {
    std::vector<AudioFrame> out;
    for (uint64_t i = from; i < audio_resampler.written; ++i) {
        const float* s = audio_resampler.ring + (i % uint64_t(audio_resampler.ring_frames)) * 2;
        out.push_back({int16_t(std::lrint(s[0] * 32768.0f)), int16_t(std::lrint(s[1] * 32768.0f))});
    }
    return out;
}

// The newest events of the output path (SPU register writes and CD pushes left out).
std::vector<AudioEventEntry> events() {
    std::vector<AudioEventEntry> all(256), e;
    all.resize(audio_event_read(all.data(), 256));
    for (const AudioEventEntry& x : all) {
        if (x.kind != AUDIO_EV_REG && x.kind != AUDIO_EV_CD_PUSH) e.push_back(x);
    }
    return e;
}

void set_legacy(bool on) {
    if (on) setenv("TANVELISK_AUDIO_LEGACY", "1", 1); else unsetenv("TANVELISK_AUDIO_LEGACY");
    audio_legacy_env_forget();
}

template <class F>
bool wait_for(F done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

struct AudioOutTest : ::testing::Test {
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 0);   // never the machine's sound card, unless asked
        set_legacy(false);
        host_audio_reset();
        volume_percent_set(100);
        spu_test_reset();
        spu_cd_through();
    }
    void TearDown() override {
        host_audio_reset();
        set_legacy(false);
        volume_percent_set(100);
        spu_test_reset();
    }
};

}  // namespace

TEST_F(AudioOutTest, PumpMovesAtMost2048FramesAndDropsTheOldest) {
    fake_resampler_device();
    queue_frames(3000, [](uint32_t i) { return int(i) * 8; });
    ASSERT_EQ(spu_output_queued(), 3000);
    host_audio_pump(false);
    EXPECT_EQ(spu_output_queued(), 0);
    const std::vector<AudioFrame> got = ring_since(0);
    ASSERT_EQ(got.size(), 2048u);
    for (uint32_t k = 0; k < 2048; ++k) {
        ASSERT_EQ(got[k].left, spu_level(int(952 + k) * 8)) << k;   // the newest 2,048 play
        ASSERT_EQ(got[k].right, spu_level(-int(952 + k) * 8)) << k;
    }
    const auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_RENDER);
    EXPECT_EQ(ev[0].a, 2048);
    EXPECT_EQ(discarded_frames, 0u);

    // Discarding: everything counts as discarded, nothing reaches the host.
    queue_frames(3000, [](uint32_t) { return 1000; });
    host_audio_pump(true);
    EXPECT_EQ(discarded_frames, 3000u);
    EXPECT_EQ(audio_resampler.written, 2048u);
    const auto ev2 = events();
    EXPECT_EQ(ev2.back().kind, AUDIO_EV_SINK_DROP);
    EXPECT_EQ(ev2.back().a, 2048);
    // An empty queue: no event at all.
    host_audio_pump(false);
    EXPECT_EQ(events().size(), ev2.size());
}

TEST_F(AudioOutTest, FadeInRisesLinearlyOver1764FramesAcrossPumps) {
    fake_resampler_device();
    const int16_t level = spu_level(20000), level_r = spu_level(-20000);
    fade_in_remaining = AUDIO_FADE_FRAMES;
    const int32_t left_after[] = {1029, 294, 0};
    for (int p = 0; p < 3; ++p) {
        queue_frames(735, [](uint32_t) { return 20000; });
        host_audio_pump(false);
        EXPECT_EQ(fade_in_remaining, left_after[p]) << "pump " << p;
    }
    const std::vector<AudioFrame> got = ring_since(0);
    ASSERT_EQ(got.size(), 3u * 735u);
    for (uint32_t k = 0; k < got.size(); ++k) {
        const double g = k < 1764 ? k / 1764.0 : 1.0;
        ASSERT_NEAR(got[k].left, level * g, 1.0) << "frame " << k;
        ASSERT_NEAR(got[k].right, level_r * g, 1.0) << "frame " << k;
        if (k > 0) {
            ASSERT_GE(got[k].left, got[k - 1].left) << "frame " << k;
        }
    }
    EXPECT_EQ(got[0].left, 0);
    EXPECT_EQ(got[1764].left, level);
}

TEST_F(AudioOutTest, VolumeScalesEverySampleTruncatingTowardZero) {
    struct Case { int32_t set, input; int16_t expect_l, expect_r; };
    // The SPU plays CD input (x, -x): -3 comes out as (-3, 1), 20000 as (19997, -19999).
    const int16_t big = spu_level(20000), big_r = spu_level(-20000);
    ASSERT_EQ(spu_level(-3), -3);
    ASSERT_EQ(spu_level(3), 1);
    const Case cases[] = {
        {50, -3, -1, 0},                                          // -1.5 -> -1, 0.5 -> 0
        {50, 20000, int16_t(big / 2), int16_t(big_r / 2)},        // 9998.5 -> 9998, -9999.5 -> -9999
        {0, 20000, 0, 0},
        {100, -3, -3, 1},
        {150, 20000, big, big_r},                                 // clamped to 100
        {-5, 20000, 0, 0},                                        // clamped to 0
    };
    for (const Case& c : cases) {
        fake_resampler_device();
        volume_percent_set(c.set);
        const uint64_t from = audio_resampler.written;
        queue_frames(10, [&](uint32_t) { return c.input; });
        host_audio_pump(false);
        const std::vector<AudioFrame> got = ring_since(from);
        ASSERT_EQ(got.size(), 10u) << "volume " << c.set;
        EXPECT_EQ(got[9].left, c.expect_l) << "volume " << c.set;
        EXPECT_EQ(got[9].right, c.expect_r) << "volume " << c.set;
    }
}

TEST_F(AudioOutTest, ResetRequestEmptiesTheQueueAndRebasesUnderruns) {
    fake_resampler_device();
    queue_frames(500, [](uint32_t) { return 4000; });
    audio_reset_request = true;
    host_audio_pump(false);
    EXPECT_FALSE(audio_reset_request);
    EXPECT_EQ(spu_output_queued(), 0);
    EXPECT_EQ(audio_resampler.written, 0u);   // nothing pushed; the ring is not touched
    EXPECT_TRUE(underrun_resync);
    EXPECT_TRUE(events().empty());

    // The first pump after it takes the current count as the baseline, later ones report growth.
    audio_resampler.stats.underruns = 7;
    host_audio_pump(false);
    EXPECT_FALSE(underrun_resync);
    EXPECT_EQ(underrun_baseline, 7u);
    EXPECT_TRUE(events().empty());
    audio_resampler.stats.underruns = 10;
    audio_resampler.stats.buffered_ms = 181.7;
    queue_frames(20, [](uint32_t) { return 4000; });
    host_audio_pump(false);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_UNDERRUN);
    EXPECT_EQ(ev[0].a, 3);
    EXPECT_EQ(ev[0].b, 1u);
    EXPECT_EQ(ev[1].kind, AUDIO_EV_RENDER);
    EXPECT_EQ(ev[1].b, 181u);   // whole milliseconds buffered
    EXPECT_EQ(underrun_baseline, 10u);
}

TEST_F(AudioOutTest, LegacyPathSkipsAbove200msAndReportsADrainedStream) {
    set_legacy(true);
    ASSERT_TRUE(sdl_audio_subsystem_start());
    const AudioOutputRequest req{44100, AUDIO_FORMAT_S16LE, 2, 1024, nullptr, nullptr};
    host_audio_device = host_audio_open(&req, nullptr);
    ASSERT_NE(host_audio_device, 0u) << sdl_audio_error();   // left paused: the queue stays

    queue_frames(100, [](uint32_t) { return 3000; });
    host_audio_pump(false);
    EXPECT_EQ(host_audio_queued_bytes(host_audio_device), 400u);
    EXPECT_TRUE(legacy_stream_fed);
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_HOST), 100u);

    std::vector<uint8_t> fill(35281 - 400, 0);
    ASSERT_EQ(host_audio_put(host_audio_device, reinterpret_cast<const AudioFrame*>(fill.data()),
                             uint32_t(fill.size())), 0);
    queue_frames(100, [](uint32_t) { return 3000; });
    host_audio_pump(false);   // 35,281 bytes queued: this pump's frames are dropped
    EXPECT_EQ(host_audio_queued_bytes(host_audio_device), 35281u);
    EXPECT_EQ(spu_output_queued(), 0);
    auto ev = events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[ev.size() - 2].kind, AUDIO_EV_SKIP);
    EXPECT_EQ(ev[ev.size() - 2].a, 35281);
    EXPECT_EQ(ev.back().kind, AUDIO_EV_RENDER);
    EXPECT_EQ(ev.back().b, 35281u);

    double fill_ms = -1, target = -1, corr = -1;
    uint64_t under = 9, over = 9;
    bool legacy = false;
    int32_t freq = 0;
    EXPECT_TRUE(host_audio_stats(&fill_ms, &target, &under, &over, &corr, &legacy, &freq));
    EXPECT_NEAR(fill_ms, 35281 / 176400.0 * 1000.0, 1e-9);
    EXPECT_EQ(target, 0.0);
    EXPECT_EQ(under, 0u);
    EXPECT_EQ(over, 0u);
    EXPECT_TRUE(legacy);
    EXPECT_EQ(freq, 44100);

    host_audio_clear(host_audio_device);   // drained after it was fed
    queue_frames(50, [](uint32_t) { return 3000; });
    host_audio_pump(false);
    EXPECT_EQ(legacy_underruns, 1u);
    ev = events();
    EXPECT_EQ(ev[ev.size() - 2].kind, AUDIO_EV_UNDERRUN);
    EXPECT_EQ(ev[ev.size() - 2].a, 0);
    EXPECT_EQ(ev[ev.size() - 2].b, 0u);
    EXPECT_EQ(host_audio_queued_bytes(host_audio_device), 200u);   // and still plays

    // A reset request clears the stream on this path.
    audio_reset_request = true;
    host_audio_pump(false);
    EXPECT_EQ(host_audio_queued_bytes(host_audio_device), 0u);
}

TEST_F(AudioOutTest, LegacyStartupOpensAt44100WhateverTheSettingSays) {
    set_legacy(true);
    const uint32_t dev = host_audio_startup(48000, 180, true);
    ASSERT_NE(dev, 0u) << sdl_audio_error();
    EXPECT_FALSE(resampler_ready);   // no resampler on this path
    EXPECT_EQ(audio_tap_rate(AUDIO_TAP_HOST), 44100u);
    int32_t freq = 0;
    bool legacy = false;
    EXPECT_TRUE(host_audio_stats(nullptr, nullptr, nullptr, nullptr, nullptr, &legacy, &freq));
    EXPECT_EQ(freq, 44100);
    EXPECT_TRUE(legacy);
}

TEST_F(AudioOutTest, StartupOpensTheResamplerAndTheAudioThreadPullsFromIt) {
    const uint32_t dev = host_audio_startup(48000, 120, true);
    ASSERT_NE(dev, 0u) << sdl_audio_error();
    EXPECT_EQ(dev, host_audio_device);
    ASSERT_TRUE(resampler_ready);
    EXPECT_EQ(audio_resampler.config.in_rate, 44100);
    EXPECT_EQ(audio_resampler.config.out_rate, 48000);
    EXPECT_EQ(audio_resampler.config.target_ms, 120);
    EXPECT_EQ(audio_resampler.config.max_ms, 280);
    EXPECT_EQ(audio_resampler.ring_frames, 12382);
    EXPECT_EQ(audio_tap_rate(AUDIO_TAP_HOST), 48000u);

    // Feed 200 ms through the registered sample path; the audio thread starts pulling resampled
    // frames once the target is reached.
    for (int i = 0; i < 20; ++i) {
        queue_frames(441, [](uint32_t k) { return int((k * 37) % 2000) * 10; });
        host_audio_sample_callback(0, 0);
    }
    EXPECT_GE(audio_resampler.stats.frames_pushed, 8820u);
    ASSERT_TRUE(wait_for([] { return audio_tap_total(AUDIO_TAP_HOST) > 0; }));
    ASSERT_TRUE(wait_for([] { return audio_resampler.started != 0; }));
    double fill = 0, target = 0;
    EXPECT_TRUE(host_audio_stats(&fill, &target, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(target, 120.0);

    host_audio_shutdown();
    EXPECT_EQ(host_audio_device, 0u);
    EXPECT_FALSE(resampler_ready);
    EXPECT_EQ(audio_resampler.ring, nullptr);
    EXPECT_FALSE(host_audio_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // Closed: the pump still runs the SPU and drains its queue.
    queue_frames(100, [](uint32_t) { return 1000; });
    host_audio_pump(false);
    EXPECT_EQ(spu_output_queued(), 0);
}

TEST_F(AudioOutTest, StartupWithoutADeviceStillPumpsTheSpu) {
    spu_test_at(768 * 300);   // frames made before start-up
    EXPECT_EQ(host_audio_startup(44100, 180, false), 0u);
    EXPECT_FALSE(resampler_ready);
    EXPECT_EQ(spu_output_queued(), 0);   // the start-up pump drained them
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_SPU_OUT), 300u);
}

TEST_F(AudioOutTest, ModesDecideWhatTheCallbacksDo) {
    struct Case { int32_t mode; int batch; bool pushed; uint64_t discarded; };
    const Case cases[] = {
        {AUDIO_MODE_PLAY, 0, true, 0},
        {AUDIO_MODE_SKIP, 1, false, 0},
        {AUDIO_MODE_DISCARD, 0, false, 100},
    };
    for (const Case& c : cases) {
        host_audio_reset();
        spu_test_reset();
        spu_cd_through();
        fake_resampler_device();
        audio_mode = c.mode;
        EXPECT_EQ(host_audio_batch_callback(0, 0, 0), c.batch) << "mode " << c.mode;
        queue_frames(100, [](uint32_t) { return 1000; });
        host_audio_sample_callback(0, 0);
        EXPECT_EQ(audio_resampler.written != 0, c.pushed) << "mode " << c.mode;
        EXPECT_EQ(discarded_frames, c.discarded) << "mode " << c.mode;
        EXPECT_EQ(spu_output_queued(), c.mode == AUDIO_MODE_SKIP ? 100 : 0) << "mode " << c.mode;
    }
    // The frontend's frame: keeps the mode, discards in mode 2, numbers later events.
    host_audio_reset();
    fake_resampler_device();
    queue_frames(30, [](uint32_t) { return 1000; });
    audio_frontend_frame(AUDIO_MODE_DISCARD, 77);
    EXPECT_EQ(audio_mode, AUDIO_MODE_DISCARD);
    EXPECT_EQ(discarded_frames, 30u);
    audio_frontend_frame(9, 78);   // unknown modes play
    EXPECT_EQ(audio_mode, AUDIO_MODE_PLAY);
    host_audio_unmute();
    EXPECT_EQ(events().back().frame, 78u);
}

TEST_F(AudioOutTest, MuteFadesOutAndUnmuteArmsTheFadeIn) {
    fake_resampler_device();
    const int16_t level = spu_level(20000);
    queue_frames(2000, [](uint32_t) { return 20000; });
    host_audio_mute();
    std::vector<AudioFrame> got = ring_since(0);
    ASSERT_EQ(got.size(), 1764u);
    for (uint32_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i].left, level * (1.0 - i / 1764.0), 1.0) << i;
    }
    EXPECT_EQ(got[0].left, level);
    EXPECT_EQ(spu_output_queued(), 236);
    auto ev = events();
    EXPECT_EQ(ev.back().kind, AUDIO_EV_MUTE);
    EXPECT_EQ(ev.back().a, 1764);

    // Muting in the middle of a fade-in at half volume starts from the gain heard: 0.5 x 0.5.
    spu_output_reset();
    volume_percent_set(50);
    fade_in_remaining = 882;
    const uint64_t from = audio_resampler.written;
    queue_frames(100, [](uint32_t) { return 20000; });
    host_audio_mute();
    got = ring_since(from);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_NEAR(got[0].left, level * 0.25, 1.0);
    EXPECT_NEAR(got[50].left, level * 0.25 * 0.5, 1.0);

    host_audio_unmute();
    EXPECT_EQ(fade_in_remaining, 1764);
    EXPECT_TRUE(underrun_resync);
    ev = events();
    EXPECT_EQ(ev.back().kind, AUDIO_EV_UNMUTE);
    EXPECT_EQ(ev.back().a, 1764);
    AudioStats st;
    audio_stats_get(&st);
    EXPECT_EQ(st.mutes, 2u);
    EXPECT_EQ(st.unmutes, 1u);
}

namespace {
std::vector<int32_t> chunk_sizes;
void record_chunks(void*, uint8_t* buffer, int32_t bytes) {
    chunk_sizes.push_back(bytes);
    std::memset(buffer, 0x11, size_t(bytes));
}
}  // namespace

TEST_F(AudioOutTest, OpenCallbackAndTrampoline) {
    ASSERT_TRUE(sdl_audio_subsystem_start());
    EXPECT_EQ(host_audio_open(nullptr, nullptr), 0u);
    AudioOutputFormat got;
    std::memset(&got, 0xAB, sizeof(got));
    const AudioOutputRequest req{48000, AUDIO_FORMAT_S16LE, 2, 1024, record_chunks, nullptr};
    const uint32_t dev = host_audio_open(&req, &got);
    ASSERT_NE(dev, 0u) << sdl_audio_error();
    EXPECT_EQ(got.frequency, 48000);
    EXPECT_EQ(got.format, 0x8010);
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.samples, 1024);
    EXPECT_EQ(got.reserved0, 0);
    EXPECT_EQ(got.reserved[0] | got.reserved[1], 0u);
    EXPECT_EQ(host_audio_open(&req, nullptr), 0u);   // one stream at a time

    // SDL's buffer is filled in chunks of at most 16,384 bytes (the device is still paused, so
    // the audio thread does not call in between).
    std::vector<uint8_t> buf(40000, 0);
    chunk_sizes.clear();
    host_audio_stream_trampoline(nullptr, buf.data(), int32_t(buf.size()));
    EXPECT_EQ(chunk_sizes, (std::vector<int32_t>{16384, 16384, 7232}));
    EXPECT_EQ(buf.back(), 0x11);

    host_audio_close();
    EXPECT_EQ(host_audio_resume(dev), -1);
    EXPECT_EQ(host_audio_put(dev, nullptr, 0), -1);
    EXPECT_EQ(host_audio_queued_bytes(dev), 0u);
    chunk_sizes.clear();
    std::fill(buf.begin(), buf.end(), 0x22);
    host_audio_stream_trampoline(nullptr, buf.data(), 100);   // no callback: silence
    EXPECT_TRUE(chunk_sizes.empty());
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[100], 0x22);

    // The normal path's callback: silence until the resampler is ready, and before it starts.
    std::fill(buf.begin(), buf.end(), 0x33);
    host_audio_callback(nullptr, buf.data(), 4096);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[4095], 0);
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_HOST), 0u);
    fake_resampler_device();
    std::fill(buf.begin(), buf.end(), 0x33);
    host_audio_callback(nullptr, buf.data(), 4096);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[4095], 0);
    EXPECT_EQ(audio_resampler.stats.underruns, 0u);
    EXPECT_EQ(audio_resampler.stats.frames_pulled, 1024u);
    EXPECT_EQ(audio_tap_total(AUDIO_TAP_HOST), 1024u);
}

TEST_F(AudioOutTest, StatsOnTheResamplerPath) {
    double fill = -1, target = -1, corr = -1;
    uint64_t under = 9, over = 9;
    bool legacy = true;
    int32_t freq = -1;
    EXPECT_FALSE(host_audio_stats(&fill, &target, &under, &over, &corr, &legacy, &freq));
    EXPECT_EQ(fill, 0.0);
    EXPECT_FALSE(legacy);
    EXPECT_EQ(freq, 0);
    fake_resampler_device();
    audio_resampler.stats.buffered_ms = 170.5;
    audio_resampler.stats.underruns = 4;
    audio_resampler.stats.overflows = 6;
    audio_resampler.stats.correction = -0.001;
    EXPECT_TRUE(host_audio_stats(&fill, &target, &under, &over, &corr, &legacy, &freq));
    EXPECT_EQ(fill, 170.5);
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(under, 4u);
    EXPECT_EQ(over, 6u);
    EXPECT_EQ(corr, -0.001);
}
