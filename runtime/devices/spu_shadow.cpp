/*
 * Rebuilds the SPU's voice mix in floating point and puts it in place of the canon 16-bit batch
 * for as long as the two agree. Per batch, the mixer asks for the capture buffer, sets
 * spu_shadow_frames, renders while filling one record per frame, then hands the finished batch to
 * spu_shadow. That call feeds both mixes frame by frame through spu_shadow_compare, which
 * condenses them into level envelopes; each full window is judged by evaluate_window, which
 * switches the shared monitor on or off. The canon batch stays untouched while the monitor is
 * inactive.
 */
#include "runtime/devices/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Records of the current batch, set by the mixer before it renders. While 0, spu_shadow does
// nothing.
uint32_t spu_shadow_frames = 0;

namespace {

constexpr uint32_t kHistory = 1024;       // envelope pairs per window
constexpr uint32_t kDecimation = 64;      // frames per history entry
constexpr uint32_t kMaxShift = 56;        // history entries the shadow may lag
constexpr uint32_t kCompared = kHistory - kMaxShift;   // 968 entries per correlation
// Envelope smoothing per frame: a time constant of about 1 / 0.0075 = 133 frames, roughly 3 ms at
// 44,100 Hz, so an envelope sampled every 64 frames misses little.
constexpr float kFollow = 0.0075f;

struct ShadowMonitor {
    float canon_env[2];
    float shadow_env[2];
    uint32_t decimation;
    uint32_t history_count;
    float canon_hist[kHistory][2];
    float shadow_hist[kHistory][2];
    // The last three measured ratios: slot cal_count % 3 is overwritten, so a fourth measurement
    // replaces the first.
    float cal_ratio[3];
    uint32_t cal_count;        // calibration windows seen (at most 6)
    bool calibrated;
    // Applied to the shadow before it is compared, so every measured ratio already includes it.
    float gain;
    bool active;
    uint32_t good_windows;
    uint32_t bad_windows;
    // Good windows in a row needed to switch on; grows with each degrade.
    uint32_t required_windows;
    uint64_t degrade_count;
    float last_correlation;
    float last_ratio;
    bool borderline;
    // Degrade message, written by evaluate_window and then printed and emptied by spu_shadow.
    char pending[160];
};

ShadowMonitor monitor;
ShadowStats stats;
ShadowFrameRecord* capture = nullptr;   // 2,048 records (about 2 MB), made on first use
float shadow[SPU_SHADOW_CAPTURE_FRAMES][2];   // the batch's shadow mix (kept off guest fiber stacks)

int8_t cached = -1;   // -1 unread, 0 off, 1 on
bool default_on = false;

// The two nonzero values matter: a gain of 0 would mute the shadow, and a required_windows of 0
// would stay 0 when doubled, so the back-off would never grow.
void monitor_clear() {
    std::memset(&monitor, 0, sizeof(monitor));
    monitor.gain = 1.0f;
    monitor.required_windows = 1;
}

// PSX_AUDIO_SHADOW: on for a value beginning with 1, o, t or y (either case), except "off".
bool parse_switch(const char* v) {
    switch (v[0]) {
    case '1': case 't': case 'T': case 'y': case 'Y': return true;
    case 'o': case 'O': return v[1] != 'f' && v[1] != 'F';
    default: return false;
    }
}

// Largest mean per-channel Pearson correlation of the canon envelope against the shadow
// envelope shifted 0, 2, ..., 56 entries earlier.
float window_correlation() {
    // A canon level without variance returns 1.0, which passes the correlation test and leaves the
    // verdict to the level ratio alone.
    double var_c = 0;
    for (int ch = 0; ch < 2; ++ch) {
        double mean = 0;
        for (uint32_t i = 0; i < kHistory; ++i) mean += monitor.canon_hist[i][ch];
        mean /= kHistory;
        double v = 0;
        for (uint32_t i = 0; i < kHistory; ++i) {
            const double d = monitor.canon_hist[i][ch] - mean;
            v += d * d;
        }
        var_c += v / kHistory;
    }
    if (var_c / 2 <= 1e-10) return 1.0f;   // a steady level: nothing to correlate, nothing contradicts

    bool any = false;
    double best = 0;
    for (uint32_t k = 0; k <= kMaxShift; k += 2) {
        double sum = 0;
        int usable = 0;
        for (int ch = 0; ch < 2; ++ch) {
            double mc = 0, ms = 0;
            for (uint32_t t = 0; t < kCompared; ++t) {
                // The index kMaxShift + t - k runs from 0 (t = 0, k = 56) to 1,023 (t = 967, k =
                // 0), so every shift compares 968 entries without leaving the window.
                mc += monitor.canon_hist[kMaxShift + t][ch];
                ms += monitor.shadow_hist[kMaxShift + t - k][ch];
            }
            mc /= kCompared;
            ms /= kCompared;
            double cov = 0, vc = 0, vs = 0;
            for (uint32_t t = 0; t < kCompared; ++t) {
                const double dc = monitor.canon_hist[kMaxShift + t][ch] - mc;
                const double ds = monitor.shadow_hist[kMaxShift + t - k][ch] - ms;
                cov += dc * ds;
                vc += dc * dc;
                vs += ds * ds;
            }
            vc /= kCompared;
            vs /= kCompared;
            // A channel that is flat on either side would divide by zero, so it is left out and
            // the mean covers the other one. The negated form also skips NaN.
            if (!(vc > 1e-12 && vs > 1e-12)) continue;
            sum += (cov / kCompared) / std::sqrt(vc * vs);
            ++usable;
        }
        if (usable == 0) continue;
        const double c = sum / usable;
        // Correlations can be negative; without `any`, the initial 0 would hide a best value of
        // -0.3.
        if (!any || c > best) best = c;
        any = true;
    }
    return any ? float(best) : 0.0f;
}

// A completed window: 0 ignored (silence or calibration), 1 good, 2 bad.
int32_t evaluate_window() {
    double canon = 0, shadow = 0;
    for (uint32_t i = 0; i < kHistory; ++i) {
        canon += monitor.canon_hist[i][0] + monitor.canon_hist[i][1];
        shadow += monitor.shadow_hist[i][0] + monitor.shadow_hist[i][1];
    }
    const double uc = canon / (2.0 * kHistory);
    if (uc < 0.002) return 0;   // silence tells nothing
    const float ratio = float((shadow / (2.0 * kHistory)) / uc);
    const float corr = window_correlation();
    monitor.last_correlation = corr;
    monitor.last_ratio = ratio;

    // Example: ratios 0.50, 0.52 and 0.48 give m = 0.50, each within 0.05 of it, so the gain
    // becomes 1 / 0.50 = 2. These windows count neither as good nor as bad. After six without
    // agreement, ratios are judged with the gain unchanged.
    if (!monitor.calibrated && monitor.cal_count < 6 && corr >= 0.7f && ratio >= 0.2f && ratio <= 5.0f &&
        (ratio < 0.85f || ratio > 1.15f)) {
        // The shadow tracks the canon at a steady level offset: learn that offset once.
        monitor.cal_ratio[monitor.cal_count % 3] = ratio;
        ++monitor.cal_count;
        if (monitor.cal_count >= 3) {
            const float m = (monitor.cal_ratio[0] + monitor.cal_ratio[1] + monitor.cal_ratio[2]) / 3.0f;
            bool agree = true;
            for (float r : monitor.cal_ratio) agree = agree && std::fabs(r - m) <= 0.1f * m;
            if (agree) {
                float g = monitor.gain / m;
                monitor.gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                monitor.calibrated = true;
            }
        }
        return 0;
    }

    const bool ratio_good = ratio >= 0.55f && ratio <= 1.6f;
    const bool good = corr >= 0.5f && ratio_good;
    monitor.borderline = ratio_good && !(corr >= 0.5f);
    if (monitor.active) {
        if (!good) {
            // Bad windows add one and good ones take one away, so isolated misses are forgiven:
            // bad, bad, good, bad, bad counts 1, 2, 1, 2, 3 and switches off at the last.
            if (++monitor.bad_windows > 2) {
                monitor.active = false;
                std::snprintf(monitor.pending, sizeof(monitor.pending),
                              "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                              double(corr), double(ratio));
                monitor.good_windows = 0;
                monitor.bad_windows = 0;
                // Back-off of 2, 4, 8, then 16 windows, so a shadow that keeps failing does not
                // flip back and forth. Only monitor_clear lowers it.
                monitor.required_windows = monitor.required_windows * 2 > 16 ? 16 : monitor.required_windows * 2;
                ++monitor.degrade_count;
            }
        } else if (monitor.bad_windows != 0) {
            --monitor.bad_windows;
        }
    } else if (good) {
        // The run must be unbroken: a bad window restarts it, while an ignored one leaves it as it
        // is.
        if (++monitor.good_windows >= monitor.required_windows) {
            monitor.active = true;
            monitor.good_windows = 0;
            monitor.bad_windows = 0;
        }
    } else {
        monitor.good_windows = 0;
    }
    return good ? 1 : 2;
}

// One voice record through four-point cubic (Catmull-Rom) interpolation, scaled by its
// envelope; -1..1.
float voice_sample(const ShadowVoiceRecord& v) {
    const float s0 = v.s[0], s1 = v.s[1], s2 = v.s[2], s3 = v.s[3];
    const float t = v.frac;
    // The curve passes through the middle samples: t = 0 gives s1 and t = 1 gives s2; s0 and s3
    // only shape the slopes.
    const float y = s1 + t * (0.5f * (s2 - s0)) + t * t * (s0 - 2.5f * s1 + 2.0f * s2 - 0.5f * s3) +
                    t * t * t * (-0.5f * s0 + 1.5f * s1 - 1.5f * s2 + 0.5f * s3);
    return (y / 32768.0f) * (float(v.env) / 32768.0f);
}

// The clamp must come before the cast, since converting an out-of-range float to int16_t is
// undefined. 1.0 scales to 32,768 and becomes 32,767.
int16_t to_s16_trunc(float v) {
    const float x = v * 32768.0f;
    return int16_t(x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x));
}

}  // namespace

// Returns null if the allocation fails; the mixer then renders without capturing, and the next
// call tries again. A non-null buffer also makes the mixer run its voices frame by frame.
ShadowFrameRecord* spu_shadow_voice_buffers() {
    if (capture == nullptr) capture = new (std::nothrow) ShadowFrameRecord[SPU_SHADOW_CAPTURE_FRAMES]();
    return capture;
}

// The environment is read once and the answer kept. A variable that is set overrides the default,
// even when its value is not recognised and so means off.
bool spu_shadow_enabled() {
    if (cached < 0) {
        const char* v = std::getenv("PSX_AUDIO_SHADOW");
        cached = (v != nullptr ? parse_switch(v) : default_on) ? 1 : 0;
    }
    return cached != 0;
}

void spu_shadow_set_default(bool on) {
    default_on = on;
    // Forces the next query to decide again with the new default.
    cached = -1;
}

void spu_shadow_startup(bool spu_hq) {
    spu_shadow_set_default(spu_hq);
    if (spu_shadow_enabled()) std::fprintf(stderr, "tanvelisk: SPU float-shadow enabled (verified-enhancement)\n");
}

void spu_shadow_clear() { monitor_clear(); }

void spu_shadow_reset() {
    monitor_clear();
    std::memset(&stats, 0, sizeof(stats));
    stats.enabled = spu_shadow_enabled() ? 1 : 0;
    stats.gain = 1.0f;
    spu_shadow_frames = 0;
}

// Returns 0 until a window completes, then evaluate_window's verdict. A window spans 1,024 x 64 =
// 65,536 frames, about 1.5 s at 44,100 Hz. The envelopes carry on across windows.
int32_t spu_shadow_compare(float canon_l, float canon_r, float shadow_l, float shadow_r) {
    const float in[4] = {canon_l, canon_r, shadow_l, shadow_r};
    float* env[4] = {&monitor.canon_env[0], &monitor.canon_env[1], &monitor.shadow_env[0], &monitor.shadow_env[1]};
    for (int i = 0; i < 4; ++i) *env[i] += (std::fabs(in[i]) - *env[i]) * kFollow;
    if (++monitor.decimation < kDecimation) return 0;
    monitor.decimation = 0;
    const uint32_t h = monitor.history_count++;
    monitor.canon_hist[h][0] = monitor.canon_env[0];
    monitor.canon_hist[h][1] = monitor.canon_env[1];
    monitor.shadow_hist[h][0] = monitor.shadow_env[0];
    monitor.shadow_hist[h][1] = monitor.shadow_env[1];
    if (monitor.history_count < kHistory) return 0;
    // Reset at kHistory, so the index h stays within 0..1,023.
    monitor.history_count = 0;
    return evaluate_window();
}

// Returns the number of frames overwritten, or 0 when the canon mix is kept.
int32_t spu_shadow(AudioFrame* frames, int32_t count) {
    if (!spu_shadow_enabled() || frames == nullptr || count < 1 || spu_shadow_frames == 0 || capture == nullptr) {
        return 0;
    }
    const uint32_t n = spu_shadow_frames < uint32_t(count) ? spu_shadow_frames : uint32_t(count);
    const bool was_active = monitor.active;
    constexpr float kHalf = 1.0f / 16384.0f;   // volume / 2 back to -1..1
    // The shadow is kept aside here because the verdict may change during the loop, and the
    // comparison needs the canon frames still unmodified. A disabled frame counts as silence.
    for (uint32_t i = 0; i < n; ++i) {
        const ShadowFrameRecord& fr = capture[i];
        float l = 0, r = 0;
        if (fr.enabled) {
            for (const ShadowVoiceRecord& v : fr.voices) {
                if (!v.valid) continue;
                const float y = voice_sample(v);
                l += y * (float(v.vol_l) * kHalf);
                r += y * (float(v.vol_r) * kHalf);
            }
            l *= float(fr.main_l) * kHalf;
            r *= float(fr.main_r) * kHalf;
        }
        shadow[i][0] = monitor.gain * l;
        shadow[i][1] = monitor.gain * r;
        spu_shadow_compare(float(frames[i].left) / 32768.0f, float(frames[i].right) / 32768.0f, shadow[i][0],
                           shadow[i][1]);
    }
    stats.enabled = 1;
    stats.active = monitor.active ? 1 : 0;
    stats.degrade_count = monitor.degrade_count;
    stats.last_correlation = monitor.last_correlation;
    stats.last_ratio = monitor.last_ratio;
    stats.gain = monitor.gain;
    // Only the change from active to inactive reports, so each degrade is printed once.
    if (was_active && !monitor.active && monitor.pending[0] != '\0') {
        std::memcpy(stats.last_message, monitor.pending, sizeof(stats.last_message));
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", monitor.pending);
        monitor.pending[0] = '\0';
    }
    if (!monitor.active) return 0;
    // The state after the last comparison decides for the whole batch, including frames before a
    // switch.
    for (uint32_t i = 0; i < n; ++i) frames[i] = {to_s16_trunc(shadow[i][0]), to_s16_trunc(shadow[i][1])};
    return int32_t(n);
}

void spu_shadow_stats_get(ShadowStats* out) {
    if (out != nullptr) *out = stats;
}
