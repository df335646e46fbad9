/*
 * Turns timing values and counter readings into waits, a swap interval and present times.
 * frame_pacer_wait sleeps for most of the remaining time and spins through the rest. A
 * PacingRecord needs pacing_record_sync to open each guest window; after that, pacing_record_step
 * hands out slots and advances, while pacing_record_take_due only reports a slot and
 * pacing_record_skip moves past it. PresentInterval works without a clock, by counting presents
 * between guest frames.
 */
#include "app/frontend/frame_pacing.h"

#include <cmath>

#include "app/frontend/host_window.h"
#include "platform/clock.h"
#include "render/gl/gl_backend.h"
#include "render/present/presentation.h"
#include "runtime/gpu/backend.h"
#include "runtime/savestate/netplay.h"
#include "runtime/trace/latency.h"

namespace {

const PacerClock platform_clock = {perf_counter, perf_frequency, host_sleep_ms};

// A host this many periods behind starts a new schedule instead of catching up.
constexpr uint64_t kReanchorPeriods = 12;

double clamp01(double v) {
    // NaN needs its own test, since it would fail both comparisons and pass through.
    if (std::isnan(v) || v < 0.0) return 0.0;
    return v > 1.0 ? 1.0 : v;
}

}  // namespace

const PacerClock* pacer_clock = &platform_clock;

void pacer_clock_default() { pacer_clock = &platform_clock; }

void frame_pacer_wait(FramePacer* pacer, double period_ms) {
    const PacerClock& clk = *pacer_clock;
    const uint64_t freq = clk.frequency();
    const uint64_t period = uint64_t(period_ms / 1000.0 * double(freq));
    uint64_t now = clk.counter();
    const uint64_t deadline = pacer->deadline;
    if (deadline == 0 || now >= deadline + kReanchorPeriods * period) {
        pacer->deadline = now + period;
        return;
    }
    if (now < deadline) {
        for (;;) {
            // Read again after each sleep, because a sleep can last longer than asked.
            now = clk.counter();
            if (now >= deadline || freq == 0) break;
            const uint32_t ms = pacing_sleep_ms_until(now, deadline, freq, period);
            if (ms == 0) break;
            clk.sleep_ms(ms);
        }
        while (clk.counter() < deadline) {
        }
    }
    // Counted from the old deadline, not from now, so wake-up delays do not add up: after waking 5
    // ms late, a 16.7 ms period leaves 11.7 ms.
    pacer->deadline = deadline + period;
}

int frame_pacer_enabled() {
    if (interpolated_present && renderer_active_type() == 1 && interpolation_ready()) return 0;
    return pacing_frame_ms > 0.0 ? 1 : 0;
}

int swap_interval_choose() {
    if (netplay_started || netplay_active() || interpolated_present) return 0;
    // The mask ignores bit 1, so modes 0 and 2 both give interval 0.
    if (!(pacing_frame_ms > 0.0) || (vsync_mode & ~2) == 0 || vsync_auto_off) return 0;
    if (!(host_refresh_hz > 0.0) || !(guest_frame_ms > 0.0)) return 0;
    const double g = 1000.0 / guest_frame_ms;
    // Vsync may set the pace only when the display runs within 2% of the guest: for 60 Hz that is
    // 58.8 to 61.2 Hz, so a 144 Hz display gets 0.
    return std::fabs(host_refresh_hz - g) <= 0.02 * g ? vsync_mode : 0;
}

void apply_swap_interval() {
    const int interval = swap_interval_choose();
    if (renderer_active_type() == 1) gl_set_swap_interval(interval);
    if (soft_present_exists()) soft_present_set_vsync(interval != 0 ? 1 : 0);
    latency_set_present_mode(interval);
}

uint32_t pacing_sleep_ms_until(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max) {
    if (now >= deadline || frequency == 0) return 0;
    uint64_t left = deadline - now;
    if (left > max) left = max;
    const uint64_t m = left * 1000u / frequency;
    return m < 2 ? 0 : uint32_t(m - 1);
}

void pacing_record_clear(PacingRecord* r) {
    if (r) *r = PacingRecord{};
}

int pacing_record_sync(PacingRecord* r, uint64_t now, uint64_t freq, double guest_hz,
                       double present_hz, double from, double to) {
    if (!r) return 0;
    const double f = double(freq);
    // Bad rates clear the record, so step and take_due answer 0 until a sync succeeds.
    if (freq == 0 || !std::isfinite(guest_hz) || !std::isfinite(present_hz) || guest_hz < 1.0 ||
        present_hz > 1000.0 || guest_hz > 1000.0 || guest_hz > present_hz || f / guest_hz < 1.0 ||
        f / present_hz < 1.0) {
        *r = PacingRecord{};
        return 0;
    }
    const double gp = f / guest_hz, pp = f / present_hz, t = double(now);
    // Starts afresh on first use, when the window end is over one guest period ahead, or when it
    // is over four behind. Otherwise the new window begins exactly where the last ended, keeping
    // jitter in the call time out of the cadence.
    if (r->guest_next <= 0.0 || r->guest_next > t + gp || t > r->guest_next + 4.0 * gp) {
        r->window_start = t;
        r->guest_next = t + gp;
        r->present_next = t + pp;
    } else {
        r->window_start = r->guest_next;
        r->guest_next += gp;
    }
    r->window_end = r->guest_next;
    r->present_period = pp;
    r->blend_from = clamp01(from);
    const double to_c = clamp01(to);
    // The blend may stand still within a window but not run backwards.
    r->blend_to = to_c > r->blend_from ? to_c : r->blend_from;
    while (r->present_next + pp <= t) r->present_next += pp;
    return 1;
}

int pacing_record_sync_default(PacingRecord* r, uint64_t now, uint64_t freq, double guest_hz,
                               double present_hz) {
    return pacing_record_sync(r, now, freq, guest_hz, present_hz, 0.0, 1.0);
}

int pacing_record_step(PacingRecord* r, uint64_t now, uint64_t* out_time, float* out_blend) {
    // Half a tick of slack keeps rounding from dropping a slot that falls on the window's end.
    if (!r || r->present_period <= 0.0 || r->present_next > r->window_end + 0.5) return 0;
    const double t = r->present_next;
    r->present_next += r->present_period;
    // A late call blends for the actual time, up to the window's end. With window 0..1000 and a
    // slot at 400, a call at 300 gives time 400 and blend 0.4; a call at 500 gives 500 and 0.5.
    double p = double(now) > t ? double(now) : t;
    if (p > r->window_end) p = r->window_end;
    const double len = r->window_end - r->window_start;
    const double f = len > 0.0 ? (p - r->window_start) / len : 1.0;
    if (out_time) *out_time = uint64_t(p + 0.5);
    if (out_blend) *out_blend = float(clamp01(r->blend_from + (r->blend_to - r->blend_from) * f));
    return 1;
}

int pacing_record_take_due(PacingRecord* r, uint64_t now, double limit, uint64_t* out_time) {
    if (!r || r->present_period <= 0.0 || r->present_next <= 0.0) return 0;
    const double t = double(now);
    // Drops missed slots and keeps the latest one due: with slots every 400 from 400, now 1300 and
    // limit 2000, it answers 1200. Asking again gives the same slot until the record advances.
    if (t >= r->present_next + r->present_period && limit >= r->present_next + r->present_period) {
        while (r->present_next + r->present_period <= t && r->present_next + r->present_period <= limit)
            r->present_next += r->present_period;
    }
    if (r->present_next > t || r->present_next > limit) return 0;
    if (out_time) *out_time = uint64_t(r->present_next + 0.5);
    return 1;
}

void pacing_record_skip(PacingRecord* r) {
    if (r && r->present_period > 0.0) r->present_next += r->present_period;
}

uint64_t pacing_record_deadline(const PacingRecord* r) {
    if (!r || r->window_end <= 0.0) return 0;
    return uint64_t(r->window_end + 0.5);
}

void present_interval_init(PresentInterval* r) {
    if (r) *r = PresentInterval{0, 1, 0};
}

uint32_t present_interval_choose(PresentInterval* r, int new_frame, double* out_phase,
                                 double* out_next) {
    if (!r) {
        if (out_phase) *out_phase = 0.0;
        if (out_next) *out_next = 1.0;
        return 0;
    }
    // A zeroed record would otherwise divide by zero below.
    if (r->presents_per_frame == 0) r->presents_per_frame = 1;
    if (new_frame) {
        // Presents made before the first guest frame teach nothing about the rate.
        if (r->frames_seen != 0) {
            uint32_t n = r->presents_since_frame;
            r->presents_per_frame = n < 1 ? 1 : n > 4 ? 4 : n;
        }
        if (r->frames_seen != 0xFFFFFFFFu) r->frames_seen += 1;
        r->presents_since_frame = 0;
    }
    const uint32_t n = r->presents_since_frame;
    const double per = double(r->presents_per_frame);
    // If the last frame had three presents, this one gets phases 0, 1/3 and 2/3; any further
    // presents stay at 1.
    if (out_phase) *out_phase = clamp01(double(n) / per);
    if (out_next) *out_next = clamp01(double(n + 1) / per);
    if (n <= 65534) r->presents_since_frame = n + 1;
    return n;
}

int present_params_changed(int a, int b, int c, int d, int e, int f, int g) {
    // a, b and c are flags; d is compared with f, and e with g.
    return (a != 0 || b != 0 || c != 0 || d != f || e != g) ? 1 : 0;
}
