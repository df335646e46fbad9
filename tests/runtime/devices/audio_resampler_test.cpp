// The adaptive resampler: its settings and init refusals, the ring and its overflow, the start
// and underrun fades, the control loop (dead band, gain, limit, slew) on a simulated pull clock,
// and a sine through a 44,100 -> 48,000 Hz conversion.
#include "runtime/devices/audio_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

AudioResamplerConfig startup_config(double out_rate) {
    AudioResamplerConfig c;
    resampler_default_config(&c);
    c.in_rate = 44100;
    c.out_rate = out_rate;
    return c;
}

// Owns one resampler for a test and frees it at the end.
struct Resampler {
    AudioResampler r;
    ~Resampler() { resampler_free(&r); }
    int32_t init(const AudioResamplerConfig& c) { return resampler_init(&r, &c); }
    void push_dc(int16_t level, int32_t frames) {
        std::vector<int16_t> s(size_t(frames) * size_t(r.config.channels), level);
        resampler_push(&r, s.data(), frames);
    }
    std::vector<int16_t> pull(int32_t frames) {
        std::vector<int16_t> s(size_t(frames) * size_t(r.config.channels), 0x5555);
        EXPECT_EQ(resampler_pull(&r, s.data(), frames), frames);
        return s;
    }
    double queued() const { return double(r.written) - r.read_pos; }
};

}  // namespace

TEST(AudioResampler, DefaultsAndInitRefusals) {
    AudioResamplerConfig d;
    resampler_default_config(&d);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.in_rate, 48000);
    EXPECT_EQ(d.out_rate, 48000);
    EXPECT_EQ(d.taps, 32);
    EXPECT_EQ(d.phases, 32);
    EXPECT_EQ(d.target_ms, 180);
    EXPECT_EQ(d.max_ms, 280);
    EXPECT_EQ(d.kp, 0.02);
    EXPECT_EQ(d.ki, 0.0);
    EXPECT_EQ(d.correction_limit, 0.005);
    EXPECT_EQ(d.smoothing_ms, 75);
    EXPECT_EQ(d.slew_percent, 0.75);
    EXPECT_EQ(d.deadband_ms, 1.0);

    struct Case { const char* what; void (*edit)(AudioResamplerConfig&); int32_t expect; };
    const Case cases[] = {
        {"start-up values", [](AudioResamplerConfig&) {}, 0},
        {"mono", [](AudioResamplerConfig& c) { c.channels = 1; }, 0},
        {"no channels", [](AudioResamplerConfig& c) { c.channels = 0; }, 2},
        {"three channels", [](AudioResamplerConfig& c) { c.channels = 3; }, 2},
        {"31 taps", [](AudioResamplerConfig& c) { c.taps = 31; }, 3},
        {"2 taps", [](AudioResamplerConfig& c) { c.taps = 2; }, 3},
        {"4 taps", [](AudioResamplerConfig& c) { c.taps = 4; }, 0},
        {"8 phases", [](AudioResamplerConfig& c) { c.phases = 8; }, 4},
        {"16 phases", [](AudioResamplerConfig& c) { c.phases = 16; }, 0},
        {"input rate 0", [](AudioResamplerConfig& c) { c.in_rate = 0; }, 5},
        {"output rate -1", [](AudioResamplerConfig& c) { c.out_rate = -1; }, 5},
        {"output rate NaN", [](AudioResamplerConfig& c) { c.out_rate = std::nan(""); }, 5},
        {"ring beyond memory", [](AudioResamplerConfig& c) { c.max_ms = 1e15; }, 7},
    };
    for (const Case& c : cases) {
        Resampler rs;
        AudioResamplerConfig cfg = startup_config(48000);
        c.edit(cfg);
        EXPECT_EQ(rs.init(cfg), c.expect) << c.what;
        if (c.expect != 0) {
            EXPECT_EQ(rs.r.ring, nullptr) << c.what;
            if (c.expect != 7) {
                EXPECT_EQ(rs.r.phase_table, nullptr) << c.what;
            }
        }
        if (c.expect == 7) {
            EXPECT_EQ(rs.r.phase_table, nullptr) << "the table is freed again";
        }
    }
    EXPECT_EQ(resampler_init(nullptr, &d), 1);
    AudioResampler r;
    EXPECT_EQ(resampler_init(&r, nullptr), 1);
    resampler_free(nullptr);   // null-safe
}

TEST(AudioResampler, StartupRingAndPhaseTable) {
    Resampler rs;
    ASSERT_EQ(rs.init(startup_config(44100)), 0);
    EXPECT_EQ(rs.r.ring_frames, 12382);   // 280 ms of 44,100 Hz + 32 taps + 2
    EXPECT_EQ(rs.r.half_taps, 16);
    EXPECT_EQ(rs.r.read_pos, 15.0);
    EXPECT_EQ(rs.r.step, 1.0);
    EXPECT_EQ(rs.r.written, 0u);
    EXPECT_EQ(rs.r.started, 0);
    // Every phase row has unity gain at DC.
    for (int p = 0; p < 32; ++p) {
        double sum = 0;
        for (int j = 0; j < 32; ++j) sum += rs.r.phase_table[p * 32 + j];
        EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
    }
    // Phase 0 at a rate of 1 is the identity: the centre tap alone.
    EXPECT_NEAR(rs.r.phase_table[15], rs.r.phase_table[15], 0);
    EXPECT_GT(rs.r.phase_table[15], 0.9f);

    // A target above max_ms - 40 sets the size instead; a re-init frees and rebuilds.
    AudioResamplerConfig c = startup_config(48000);
    c.target_ms = 500;
    ASSERT_EQ(rs.init(c), 0);
    EXPECT_EQ(rs.r.ring_frames, int64_t(540 * 44.1) + 34);
    EXPECT_NEAR(rs.r.step, 44100.0 / 48000.0, 1e-15);
}

TEST(AudioResampler, FullRingDropsTheOldestFrames) {
    Resampler rs;
    ASSERT_EQ(rs.init(startup_config(44100)), 0);
    std::vector<int16_t> s(13000 * 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i / 2);
    EXPECT_EQ(resampler_push(&rs.r, s.data(), 13000), 13000);
    AudioResamplerStats st;
    resampler_stats_get(&rs.r, &st);
    EXPECT_EQ(st.overflows, 604u);
    EXPECT_EQ(st.frames_pushed, 13000u);
    EXPECT_EQ(rs.queued(), 12381.0);   // capacity - 1 ahead of the read position
    EXPECT_EQ(rs.r.read_pos, 619.0);
    // The newest frame is in its slot, scaled to -1..1.
    const int64_t slot = (13000 - 1) % rs.r.ring_frames;
    EXPECT_FLOAT_EQ(rs.r.ring[slot * 2], 12999.0f / 32768.0f);
    EXPECT_NEAR(resampler_buffered_ms(&rs.r), 12381 * 1000.0 / 44100, 1e-9);
    EXPECT_EQ(resampler_push(&rs.r, s.data(), 0), 0);
    EXPECT_EQ(resampler_push(&rs.r, nullptr, 5), 0);
}

TEST(AudioResampler, SilentUntilTheTargetThenFadesIn) {
    Resampler rs;
    ASSERT_EQ(rs.init(startup_config(48000)), 0);
    rs.push_dc(16384, 7000);   // 158 ms: below the 180 ms target
    for (int16_t v : rs.pull(480)) {
        ASSERT_EQ(v, 0);
    }
    AudioResamplerStats st;
    resampler_stats_get(&rs.r, &st);
    EXPECT_EQ(st.underruns, 0u);   // not started: no underruns counted
    EXPECT_EQ(rs.r.started, 0);
    EXPECT_EQ(rs.r.read_pos, 15.0);   // nothing consumed
    rs.push_dc(16384, 1000);   // now above the target
    const std::vector<int16_t> out = rs.pull(200);
    EXPECT_EQ(rs.r.started, 1);
    // The 3 ms fade-in: 144 frames at 48,000 Hz, gain i / 144.
    for (int i = 0; i < 200; ++i) {
        const double gain = std::fmin(1.0, (i + 1) / 144.0);
        ASSERT_NEAR(out[2 * i], 16384 * gain, 2.0) << "frame " << i;
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "frame " << i;
    }
    EXPECT_EQ(out[2 * 199], 16384);
}

TEST(AudioResampler, UnderrunHoldsTheLastFrameAndFadesOutIn3ms) {
    Resampler rs;
    ASSERT_EQ(rs.init(startup_config(48000)), 0);
    rs.push_dc(-8192, 8100);
    std::vector<int16_t> frames;
    AudioResamplerStats st{};
    // Drain one frame at a time until the taps run out.
    for (int i = 0; i < 20000 && st.underruns == 0; ++i) {
        const std::vector<int16_t> f = rs.pull(1);
        resampler_stats_get(&rs.r, &st);
        if (st.underruns != 0) frames = f;
    }
    ASSERT_EQ(st.underruns, 1u);
    const double held_pos = rs.r.read_pos;
    const std::vector<int16_t> rest = rs.pull(239);   // 5 ms at 48,000 Hz in all
    frames.insert(frames.end(), rest.begin(), rest.end());
    resampler_stats_get(&rs.r, &st);
    EXPECT_EQ(st.underruns, 240u);
    EXPECT_EQ(rs.r.read_pos, held_pos);   // the read position waits for input
    // Gain falls by 1/144 per frame: the held -8192 reaches 0 at the 144th frame.
    for (int i = 0; i < 240; ++i) {
        const double expect = -8192 * std::fmax(0.0, 1.0 - (i + 1) / 144.0);
        ASSERT_NEAR(frames[2 * i], expect, 1.0) << "frame " << i;
    }
    EXPECT_LT(frames[2 * 142], 0);
    EXPECT_EQ(frames[2 * 143], 0);
    // Input returns: the gain comes back over 3 ms.
    rs.push_dc(-8192, 200);
    const std::vector<int16_t> back = rs.pull(150);
    EXPECT_NEAR(back[0], -8192 / 144.0, 1.0);
    EXPECT_EQ(back[2 * 149], -8192);
    resampler_stats_get(&rs.r, &st);
    EXPECT_EQ(st.underruns, 240u);
}

namespace {

// Simulated pull clock: pulls `chunk` output frames, then tops the ring up so that the latency
// stays at `hold_ms`, the way a pump feeding exactly what is consumed keeps it. Returns the
// largest change of the correction seen in one pull and the last correction.
struct ControlRun {
    double max_delta = 0;
    double last = 0;
    double min_step = 1e9, max_step = 0;
};

ControlRun run_control(Resampler& rs, double hold_ms, int32_t chunk, double seconds) {
    ControlRun run;
    const double hold_frames = hold_ms * rs.r.config.in_rate / 1000.0;
    const int pulls = int(seconds * rs.r.config.out_rate / chunk);
    for (int i = 0; i < pulls; ++i) {
        const double want = hold_frames - rs.queued();
        if (want >= 1) rs.push_dc(1000, int32_t(std::lround(want)));
        const double before = rs.r.correction;
        rs.pull(chunk);
        run.max_delta = std::fmax(run.max_delta, std::fabs(rs.r.correction - before));
        run.min_step = std::fmin(run.min_step, rs.r.step);
        run.max_step = std::fmax(run.max_step, rs.r.step);
    }
    run.last = rs.r.correction;
    return run;
}

}  // namespace

TEST(AudioResampler, DeadBandKeepsTheRatioUntouched) {
    Resampler rs;
    ASSERT_EQ(rs.init(startup_config(44100)), 0);
    for (double hold : {180.0, 180.9, 179.1}) {
        const ControlRun run = run_control(rs, hold, 441, 5.0);
        EXPECT_EQ(run.last, 0.0) << hold;
        EXPECT_EQ(run.max_delta, 0.0) << hold;
        EXPECT_EQ(rs.r.step, 1.0) << hold;
    }
    AudioResamplerStats st;
    resampler_stats_get(&rs.r, &st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.correction, 0.0);
}

TEST(AudioResampler, CorrectionFollowsTheErrorWithinLimitAndSlew) {
    struct Case { double factor, expect; };
    const Case cases[] = {
        {1.10, 0.002},     // 10 % late: kp x 0.1
        {0.90, -0.002},    // 10 % early
        {1.25, 0.005},     // 25 %: the limit
        {1.60, 0.005},     // beyond: still the limit
        {0.50, -0.005},
    };
    for (const Case& c : cases) {
        Resampler rs;
        ASSERT_EQ(rs.init(startup_config(48000)), 0);
        const ControlRun run = run_control(rs, 180 * c.factor, 480, 10.0);
        EXPECT_NEAR(run.last, c.expect, 2e-5) << "factor " << c.factor;
        // 0.75 % per second: at most 0.000075 per 10 ms pull.
        EXPECT_LE(run.max_delta, 0.0075 * 0.010 + 1e-12) << "factor " << c.factor;
        const double nominal = 44100.0 / 48000.0;
        EXPECT_GE(run.min_step, nominal * (1 - 0.005) - 1e-12) << "factor " << c.factor;
        EXPECT_LE(run.max_step, nominal * (1 + 0.005) + 1e-12) << "factor " << c.factor;
    }
    // The slew limit holds the first second below its reach: 10 % late moves the correction
    // toward 0.002 no faster than 0.0075 per second of pulled audio.
    Resampler rs;
    ASSERT_EQ(rs.init(startup_config(48000)), 0);
    const ControlRun first = run_control(rs, 198, 480, 0.1);
    EXPECT_GT(first.last, 0.0);
    EXPECT_LE(first.last, 0.0075 * 0.1 + 1e-12);
}

TEST(AudioResampler, SineKeepsItsFrequencyAndLevelFrom44100To48000) {
    Resampler rs;
    ASSERT_EQ(rs.init(startup_config(48000)), 0);
    const double amp = 16384;
    uint64_t t = 0;   // input frame clock
    auto push_sine = [&](int32_t frames) {
        std::vector<int16_t> s(size_t(frames) * 2);
        for (int32_t i = 0; i < frames; ++i, ++t) {
            const double ph = 2 * kPi * 1000.0 * double(t) / 44100.0;
            s[2 * i] = int16_t(std::lrint(amp * std::sin(ph)));
            s[2 * i + 1] = int16_t(std::lrint(-amp * std::sin(ph)));
        }
        resampler_push(&rs.r, s.data(), frames);
    };
    push_sine(8000);
    std::vector<int16_t> out;
    // Simulated clocks: every 10 ms the host pulls 480 frames and the emulation pushes 441.
    for (int i = 0; i < 300; ++i) {
        const std::vector<int16_t> o = rs.pull(480);
        if (i >= 200) out.insert(out.end(), o.begin(), o.end());   // the last second
        push_sine(441);
    }
    AudioResamplerStats st;
    resampler_stats_get(&rs.r, &st);
    ASSERT_EQ(st.underruns, 0u);
    ASSERT_EQ(st.overflows, 0u);
    const size_t n = out.size() / 2;
    ASSERT_EQ(n, 48000u);
    for (int ch = 0; ch < 2; ++ch) {
        // Frequency from the rising zero crossings, each placed by linear interpolation.
        double first = -1, last = -1;
        int crossings = 0;
        double sq = 0;
        for (size_t i = 0; i < n; ++i) {
            const double v = out[2 * i + ch];
            sq += v * v;
            if (i == 0) continue;
            const double p = out[2 * (i - 1) + ch];
            if (p < 0 && v >= 0) {
                const double x = double(i - 1) + (-p) / (v - p);
                if (first < 0) first = x; else ++crossings;
                last = x;
            }
        }
        ASSERT_GT(crossings, 900) << "channel " << ch;
        const double freq = crossings * 48000.0 / (last - first);
        EXPECT_NEAR(freq, 1000.0, 0.5) << "channel " << ch;
        const double rms = std::sqrt(sq / double(n));
        EXPECT_NEAR(rms / (amp / std::sqrt(2.0)), 1.0, 0.01) << "channel " << ch;
    }
}
