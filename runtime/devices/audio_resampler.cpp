/*
 * Converts between two sample rates while holding a chosen amount of sound in a ring buffer.
 * resampler_push writes whole frames at the written count, and resampler_pull reads at a
 * fractional position, weighting neighbouring frames with a row of the precomputed phase table.
 * Each pull first runs control_step, which alters the reading speed slightly to bring the buffered
 * time towards the target. Push and pull both change the read position and take no lock, so
 * callers on different threads must serialise them.
 */
#include "runtime/devices/audio_resampler.h"

#include <cmath>
#include <cstring>
#include <new>

AudioResampler audio_resampler;

namespace {

constexpr double kPi = 3.14159265358979323846;

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Blackman-windowed sinc, one row per fractional phase, each row normalised to unity DC gain.
void build_phase_table(AudioResampler* r) {
    const AudioResamplerConfig& c = r->config;
    const double h = r->half_taps;
    // The cutoff is 0.92 of the lower rate's half band. From 48,000 to 44,100 it becomes 0.92 x
    // 0.91875, about 0.845, to hold down content the output rate cannot carry.
    const double fc = c.out_rate < c.in_rate ? 0.92 * c.out_rate / c.in_rate : 0.92;
    for (int32_t p = 0; p < c.phases; ++p) {
        float* row = r->phase_table + size_t(p) * size_t(c.taps);
        double coeff[64];
        // Up to 64 taps are computed and normalised in double precision; longer rows use the float
        // table itself as working space.
        double* co = c.taps <= 64 ? coeff : nullptr;
        double sum = 0;
        for (int32_t j = 0; j < c.taps; ++j) {
            // For 32 taps and phase 0, x is zero at tap 15, which is the tap resampler_pull lines
            // up with the base frame. Changing one side means changing the other.
            const double x = double(j) - h + 1.0 - double(p) / double(c.phases);
            const double xh = x / h;
            double w = 0;
            if (std::fabs(xh) < 1.0) {
                w = 0.42 - 0.5 * std::cos(kPi * (xh + 1.0)) + 0.08 * std::cos(2.0 * kPi * (xh + 1.0));
            }
            const double a = fc * x;
            // The limit value 1 replaces 0/0 at the centre.
            const double sinc = std::fabs(a) < 1e-9 ? 1.0 : std::sin(kPi * a) / (kPi * a);
            const double v = w * fc * sinc;
            sum += v;
            if (co != nullptr) co[j] = v; else row[j] = float(v);
        }
        const double scale = sum > 1e-12 ? 1.0 / sum : 1.0;
        for (int32_t j = 0; j < c.taps; ++j) {
            const double v = co != nullptr ? co[j] : double(row[j]);
            row[j] = float(sum > 1e-12 ? v * scale : v);
        }
    }
}

// Once per pull: latency error through the filter, proportional-integral control with
// anti-windup, then a slew-limited correction of the conversion ratio.
void control_step(AudioResampler* r, int32_t n) {
    const AudioResamplerConfig& c = r->config;
    const double latency = resampler_buffered_ms(r);
    r->stats.buffered_ms = latency;
    // started latches once the target is reached; until then pulls give no new sound and count no
    // underruns.
    if (!r->started && latency >= c.target_ms) r->started = 1;
    const double dt = clampd(double(n) * 1000.0 / c.out_rate, 0.1, 100.0);
    double error = 0;
    // Inside the dead band the error is 0. With a target of 180 ms, 198 ms gives 18/180 = 0.1.
    if (!(latency > c.target_ms - c.deadband_ms && latency < c.target_ms + c.deadband_ms)) {
        error = (latency - c.target_ms) / c.target_ms;
    }
    r->smoothed_error += (error - r->smoothed_error) * dt / (c.smoothing_ms + dt);
    const double limit = c.correction_limit;
    const double u = c.kp * r->smoothed_error + r->integral;
    // The integral grows while the output is within its limit, or when the error would bring it
    // back. With the default ki of 0 it stays at 0.
    if ((u >= -limit && u <= limit) || (u > limit && r->smoothed_error < 0) ||
        (u < -limit && r->smoothed_error > 0)) {
        r->integral = clampd(r->integral + r->smoothed_error * c.ki * dt / 1000.0, -limit, limit);
    }
    const double wanted = clampd(u, -limit, limit);
    // A pull of 1,024 frames at 44,100 Hz lasts 23.2 ms, so at 0.75 percent per second the
    // correction moves by at most about 0.000174.
    const double max_step = c.slew_percent / 100.0 * dt / 1000.0;
    r->correction += clampd(wanted - r->correction, -max_step, max_step);
    r->stats.correction = r->correction;
    // A positive correction makes the step longer, so a ring that is too full drains faster.
    r->step = (1.0 + r->correction) * c.in_rate / c.out_rate;
}

int16_t to_s16(double v) {
    // Clamping precedes the conversion, so 1.0 gives 32767 instead of overflowing.
    return int16_t(std::lrint(clampd(v * 32768.0, -32768.0, 32767.0)));
}

}  // namespace

void resampler_default_config(AudioResamplerConfig* out) {
    if (out == nullptr) return;
    *out = AudioResamplerConfig{};
    out->channels = 2;
    out->in_rate = 48000;
    out->out_rate = 48000;
    out->taps = 32;
    out->phases = 32;
    out->target_ms = 180;
    out->max_ms = 280;
    out->kp = 0.02;
    out->ki = 0.0;
    out->correction_limit = 0.005;
    out->smoothing_ms = 75;
    out->slew_percent = 0.75;
    out->deadband_ms = 1.0;
}

// The object must be zero-initialised or already in use, because its old buffers are freed. A
// null, channel, tap, phase or rate error leaves the old state in place; a later allocation
// failure leaves it without a ring, and push and pull then return 0.
int32_t resampler_init(AudioResampler* r, const AudioResamplerConfig* config) {
    if (r == nullptr || config == nullptr) return RESAMPLER_ERR_NULL;
    const AudioResamplerConfig c = *config;   // the caller may pass r->config itself
    if (c.channels != 1 && c.channels != 2) return RESAMPLER_ERR_CHANNELS;
    if (c.taps < 4 || (c.taps & 1) != 0) return RESAMPLER_ERR_TAPS;
    if (c.phases < 16) return RESAMPLER_ERR_PHASES;
    // Written as negated comparisons so that NaN is refused as well.
    if (!(c.in_rate > 0) || !(c.out_rate > 0)) return RESAMPLER_ERR_RATE;
    // Sizes that cannot be allocated (absurd rates or latencies) fail as allocations.
    const double ring_d = std::floor(std::fmax(c.target_ms + 40.0, c.max_ms) * c.in_rate / 1000.0);
    const bool ring_ok = std::isfinite(ring_d) && ring_d >= 0 && ring_d < double(1u << 30);
    const bool table_ok = int64_t(c.phases) * int64_t(c.taps) < (int64_t(1) << 28);

    resampler_free(r);
    *r = AudioResampler{};
    r->config = c;
    r->half_taps = c.taps / 2;
    if (!table_ok) return RESAMPLER_ERR_TABLE_ALLOC;
    r->phase_table = new (std::nothrow) float[size_t(c.phases) * size_t(c.taps)];
    if (r->phase_table == nullptr) return RESAMPLER_ERR_TABLE_ALLOC;
    build_phase_table(r);
    if (!ring_ok) {
        resampler_free(r);
        return RESAMPLER_ERR_RING_ALLOC;
    }
    // With target 180, limit 280, 44,100 Hz and 32 taps this is 12,348 + 34 = 12,382 frames.
    r->ring_frames = int64_t(ring_d) + c.taps + 2;
    r->ring = new (std::nothrow) float[size_t(r->ring_frames) * size_t(c.channels)]();
    if (r->ring == nullptr) {
        resampler_free(r);
        return RESAMPLER_ERR_RING_ALLOC;
    }
    r->written = 0;
    // Starting at frame 15 for 32 taps puts the first tap on frame 0, so no index is negative.
    r->read_pos = double(r->half_taps - 1);
    r->step = c.in_rate / c.out_rate;
    return RESAMPLER_OK;
}

void resampler_free(AudioResampler* r) {
    if (r == nullptr) return;
    delete[] r->phase_table;
    delete[] r->ring;
    r->phase_table = nullptr;
    r->ring = nullptr;
    r->ring_frames = 0;
}

int32_t resampler_push(AudioResampler* r, const int16_t* samples, int32_t frames) {
    if (r == nullptr || r->ring == nullptr || samples == nullptr || frames <= 0) return 0;
    const int32_t ch = r->config.channels;
    const int64_t cap = r->ring_frames;
    for (int32_t i = 0; i < frames; ++i) {
        if (double(r->written) - r->read_pos >= double(cap - 1)) {
            r->read_pos += 1.0;   // ring full: the oldest frame goes
            ++r->stats.overflows;
        }
        // written is a running total that is not wrapped; only the slot index is reduced to the
        // ring size.
        float* slot = r->ring + size_t(r->written % uint64_t(cap)) * size_t(ch);
        for (int32_t k = 0; k < ch; ++k) slot[k] = float(samples[size_t(i) * size_t(ch) + size_t(k)]) / 32768.0f;
        ++r->written;
    }
    r->stats.frames_pushed += uint64_t(frames);
    return frames;
}

int32_t resampler_pull(AudioResampler* r, int16_t* out, int32_t frames) {
    if (r == nullptr || r->ring == nullptr || out == nullptr || frames <= 0) return 0;
    control_step(r, frames);
    const int32_t ch = r->config.channels;
    const int32_t taps = r->config.taps;
    const int32_t phases = r->config.phases;
    const int64_t h = r->half_taps;
    const int64_t cap = r->ring_frames;
    const double fade_step = 1.0 / (r->config.out_rate * 0.003);
    for (int32_t i = 0; i < frames; ++i) {
        const double base_d = std::floor(r->read_pos);
        const int64_t base = int64_t(base_d);
        // The last tap is frame base + h, which must already be written, and the first is base - h
        // + 1, which must not be negative.
        if (r->started && base + h < int64_t(r->written) && base - h >= -1) {
            // At position 100.4 with 32 phases the row is 12, and 32 taps cover frames 85 to 116.
            int32_t phase = int32_t(double(phases) * (r->read_pos - base_d));
            if (phase > phases - 1) phase = phases - 1;
            const float* co = r->phase_table + size_t(phase) * size_t(taps);
            const int64_t first = base - h + 1;
            float acc[2] = {0.0f, 0.0f};
            for (int32_t j = 0; j < taps; ++j) {
                const float* s = r->ring + size_t((first + j) % cap) * size_t(ch);
                for (int32_t k = 0; k < ch; ++k) acc[k] += co[j] * s[k];
            }
            r->last_left = acc[0];
            r->last_right = ch == 2 ? acc[1] : acc[0];
            r->read_pos += r->step;
            r->fade_gain = std::fmin(1.0, r->fade_gain + fade_step);
        } else {
            // Counts output frames, not separate gaps. The read position stays put while the last
            // sample fades out over 3 ms, about 132 frames at 44,100 Hz, and the gain climbs back
            // equally slowly, which avoids clicks.
            if (r->started) ++r->stats.underruns;
            r->fade_gain = std::fmax(0.0, r->fade_gain - fade_step);
        }
        int16_t* o = out + size_t(i) * size_t(ch);
        o[0] = to_s16(double(r->last_left) * r->fade_gain);
        if (ch == 2) o[1] = to_s16(double(r->last_right) * r->fade_gain);
    }
    r->stats.frames_pulled += uint64_t(frames);
    return frames;
}

double resampler_buffered_ms(const AudioResampler* r) {
    if (r == nullptr || !(r->config.in_rate > 0)) return 0;
    // Negative right after init, when nothing is written and the position is already ahead; that
    // is reported as 0.
    const double d = double(r->written) - r->read_pos;
    return (d > 0 ? d : 0) * 1000.0 / r->config.in_rate;
}

void resampler_stats_get(const AudioResampler* r, AudioResamplerStats* out) {
    if (r == nullptr || out == nullptr) return;
    *out = r->stats;
}
