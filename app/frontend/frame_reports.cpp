/*
 * Measures how fast the emulated machine runs and reports it on stdout, stderr, the window title
 * and the on-screen text. frame_reports_run reads the settings on its first call and then runs
 * each report in a fixed order; a report prints growth since its own saved baseline, so their
 * intervals do not disturb one another. Other code feeds the tick totals through the add functions
 * and frame_end_stamp, in ticks of the pacer clock. Everything is kept in rp. The run has to
 * happen for each frame number, because the benchmark window and the stack ring test cur_frame for
 * exact values.
 */
#include "app/frontend/frame_reports.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frontend/frame_pacing.h"
#include "app/frontend/frame_present.h"
#include "app/frontend/host_window.h"
#include "app/frontend/rt_dynres.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/sdl_window.h"
#include "render/gl/frontend_gl_seams.h"
#include "render/gl/gl_backend.h"
#include "render/present/presentation.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/host_frame.h"
#include "runtime/devices/audio_out.h"
#include "runtime/devices/audio_taps.h"
#include "runtime/overlay/autocompile_status.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_reports.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/session_frontend.h"

namespace {

constexpr uint32_t kPerfIntervalDefault = 5000;
constexpr uint32_t kStackRing = 512;
// One sample per 128 frames in 512 slots reaches back 65536 frames.
constexpr uint32_t kStackStride = 128;
constexpr uint32_t kGapMax = 128;

EnvSwitch perf_env{"PSX_RUNTIME_PERF_DIAG"};
EnvSwitch fps_env{"PSX_FPS_TELEMETRY"};
EnvSwitch netplay_timing_env{"PSX_NETPLAY_TIMING"};

// The figures a benchmark window or cadence line reports as growth. The dirty-code, overlay
// loader and capture counters of the execution core and overlay pipeline are not kept by this
// build, so they stay 0.
struct PerfSample {
    // The counts and tick fields are running totals, so a report subtracts two samples. The audio
    // fill and correction, the first divergence and the maximum and last load times are printed as
    // they stand.
    uint64_t counter, frame;
    uint64_t guest_ticks, pacer_ticks, capture_ticks, poll_ticks;
    uint64_t spu_frames, underruns, overflows;
    double audio_fill_ms, audio_correction;   // the output's fill and rate correction now
    CpuVramFlushStats flush;   // the renderer's CPU-write flushes (ticks of perf_counter)
    uint64_t dirty_insns, dirty_dispatches;   // the interpreter's instructions and entries
    // The overlay loader, its shadow checks and load times (µs), and the autocapture triggers.
    uint64_t ov_native, ov_interp, ov_loads, ov_invalidations, ov_unregistered, ov_stale, ov_revalidations;
    uint64_t shadow_calls, shadow_divergences;
    uint32_t shadow_first_div;
    uint64_t load_total_us, load_max_us, load_last_us, capture_triggers;
};

struct Reports {
    // Cleared by frame_reports_reset, which makes the next run read the environment again.
    bool first_done;
    // Frame report.
    int interval_ms;                 // < 1 off
    // The baselines of the frame report; they move forward together after a line is printed.
    uint64_t start_ms, last_ms, last_frames, last_counter, last_pacer, last_wait_ns, last_busy_ns;
    uint64_t last_gen, last_real;
    // Grows whether or not perf diagnostics are on; perf_pacer_ticks is the separate total used by
    // the benchmark and cadence lines.
    uint64_t pacer_ticks;
    // Runtime performance diagnostics.
    bool perf_on;
    uint32_t perf_interval;
    uint64_t guest_ticks, perf_pacer_ticks, capture_ticks, poll_ticks;
    uint64_t frame_end;              // 0 = none yet
    bool bench_set, bench_printed;
    uint64_t bench_start, bench_end;
    PerfSample bench_sample;
    bool cadence_have;
    PerfSample cadence;
    // FPS telemetry.
    int fps_on;                      // -1 unread
    bool fps_sampling;
    uint64_t fps_counter, fps_frames;
    // The title without any figures, restored when telemetry is switched off. Empty means it has
    // not been captured.
    char base_title[256];
    // Netplay timing.
    uint64_t admissions, admit_ticks, guest_net_ticks;
    // Stack samples.
    uint32_t stack_frame, stack_kib, stack_peak;
    StackSample stack_ring[kStackRing];
    uint64_t stack_count;
};
// Zero would mean "off" for fps_on, so the unread value has to be set by hand here and again in
// frame_reports_reset.
Reports rp = [] {
    Reports r{};
    r.fps_on = -1;
    return r;
}();

// Never returns 0, so the divisions by it need no check of their own.
uint64_t freq() {
    const uint64_t f = pacer_clock->frequency();
    return f ? f : 1;
}
uint64_t counter() { return pacer_clock->counter(); }
uint64_t now_ms() { return counter() * 1000 / freq(); }

// Reads the sources one after another without printing; callers compare two results. It is taken
// only when a report is due, which keeps the ordinary frame cheap.
PerfSample take_sample() {
    PerfSample s{};
    s.counter = counter();
    s.frame = cur_frame;
    s.guest_ticks = rp.guest_ticks;
    s.pacer_ticks = rp.perf_pacer_ticks;
    s.capture_ticks = rp.capture_ticks;
    s.poll_ticks = rp.poll_ticks;
    AudioStats a{};
    audio_stats_get(&a);
    s.spu_frames = a.frames[0];
    // The resampler's figures, or the stream's on the legacy path (no overflows, no correction).
    host_audio_stats(&s.audio_fill_ms, nullptr, &s.underruns, &s.overflows, &s.audio_correction, nullptr, nullptr);
    cpu_vram_flush_stats_get(&s.flush);
    s.dirty_insns = dirty_counters.dirty_ram_insns;
    s.dirty_dispatches = dirty_counters.dirty_dispatches;
    overlay_loader_counters_get(&s.ov_loads, &s.ov_invalidations, &s.ov_unregistered, &s.ov_native, &s.ov_interp,
                                &s.ov_stale, nullptr, nullptr, nullptr, nullptr, &s.ov_revalidations);
    overlay_shadow_stats_get(&s.shadow_calls, &s.shadow_divergences, &s.shadow_first_div);
    overlay_load_time_stats(&s.load_total_us, &s.load_max_us, &s.load_last_us);
    autocapture_stats_get(nullptr, &s.capture_triggers, nullptr);
    return s;
}

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

double ticks_ms(uint64_t t) { return double(t) * 1000.0 / double(freq()); }

// Sets the baselines and reads the settings once, so changing these variables later has no effect
// until a reset.
void first_frame() {
    rp.first_done = true;
    const char* v = std::getenv("PSX_FRAME_REPORT_MS");
    // Text that is not a number gives 0, which leaves the report off, as does a negative value.
    rp.interval_ms = v ? std::atoi(v) : 0;
    rp.start_ms = rp.last_ms = now_ms();
    rp.last_frames = cur_frame;
    rp.last_counter = counter();
    if (rp.interval_ms >= 1) {
        std::printf("tanvelisk: frame report every %d ms\n", rp.interval_ms);
        std::fflush(stdout);
    }
    rp.perf_on = env_switch(perf_env);
    rp.perf_interval = kPerfIntervalDefault;
    // The interval and benchmark variables are looked at only when diagnostics are on.
    if (!rp.perf_on) return;
    if (const char* ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
        // The default is written again so that a rejected value cannot leave anything else in its
        // place.
        if (!perf_diag_interval_parse(ms, &rp.perf_interval)) {
            std::fprintf(stderr, "tanvelisk: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
            rp.perf_interval = kPerfIntervalDefault;
        }
    }
    if (const char* bw = std::getenv("PSX_BENCH_WINDOW")) {
        rp.bench_set = bench_window_parse(bw, &rp.bench_start, &rp.bench_end);
        if (!rp.bench_set)
            std::fprintf(stderr,
                         "tanvelisk: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         bw);
    }
    std::printf("tanvelisk: runtime perf diagnostics enabled: interval=%u ms", rp.perf_interval);
    if (rp.bench_set) std::printf(", bench=%llu:%llu", (unsigned long long)rp.bench_start, (unsigned long long)rp.bench_end);
    std::printf("\n");
    std::fflush(stdout);
    std::fflush(stderr);
}

void frame_report() {
    if (rp.interval_ms < 1) return;
    const uint64_t now = now_ms();
    if (now - rp.last_ms < uint64_t(rp.interval_ms)) return;
    const uint64_t c = counter();
    // Measured in clock ticks for the busy shares; the frame rate below uses the millisecond times
    // that also decide when a line is due.
    const double wall = double(c - rp.last_counter) / double(freq());
    uint64_t wait_ns = 0, busy_ns = 0;
    render_thread_totals(&wait_ns, &busy_ns);
    double emu_busy = 0.0, render_busy = 0.0;
    if (wall > 0.0) {
        // The emulation thread counts as busy whenever it is not waiting for the render thread or
        // the pacer. Over 5 s with 0.5 s of waiting and 1.5 s in the pacer, this is 100 * (1 - 2 /
        // 5) = 60%.
        emu_busy = 100.0 * (1.0 - (double(wait_ns - rp.last_wait_ns) * 1e-9 +
                                   double(rp.pacer_ticks - rp.last_pacer) / double(freq())) / wall);
        // Stays 0 without a render thread, where there is no separate busy time to show.
        if (gl_render_thread_on()) render_busy = 100.0 * double(busy_ns - rp.last_busy_ns) * 1e-9 / wall;
    }
    const double since = double(now - rp.last_ms) / 1000.0;
    const double since_start = double(now - rp.start_ms) / 1000.0;
    // 300 frames in 5000 ms print as 60.0.
    const double fps = since > 0 ? double(cur_frame - rp.last_frames) / since : 0.0;
    const double avg = since_start > 0 ? double(cur_frame) / since_start : 0.0;
    uint64_t gen = 0, real = 0;
    framegen_frame_counts(&gen, &real);
    const double gen_fps = wall > 0 ? double(gen - rp.last_gen) / wall : 0.0;
    const double real_fps = wall > 0 ? double(real - rp.last_real) / wall : 0.0;
    std::printf("tanvelisk: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                (unsigned long long)cur_frame, (unsigned long long)(now - rp.start_ms), fps, avg, emu_busy,
                render_busy, dynres_scale_level(), rt_dynres_gov.last_load, gen_fps, real_fps);
    std::fflush(stdout);
    // Moved only after printing. A baseline left behind here would make its next figure cover more
    // than one interval.
    rp.last_ms = now;
    rp.last_frames = cur_frame;
    rp.last_counter = c;
    rp.last_pacer = rp.pacer_ticks;
    rp.last_wait_ns = wait_ns;
    rp.last_busy_ns = busy_ns;
    rp.last_gen = gen;
    rp.last_real = real;
}

// Prints the growth between two frame numbers, once per run.
void bench_window() {
    if (!rp.bench_set || rp.bench_printed) return;
    // The start sample is taken on the exact frame, after perf_diagnostics has added that frame's
    // guest time, and the end sample is taken at the same point. The window therefore covers end -
    // start frames: 600:1200 covers 600.
    if (cur_frame == rp.bench_start) rp.bench_sample = take_sample();
    if (cur_frame != rp.bench_end) return;
    const PerfSample e = take_sample();
    const PerfSample& s = rp.bench_sample;
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                (unsigned long long)rp.bench_start, (unsigned long long)rp.bench_end,
                (unsigned long long)(e.frame - s.frame), ticks_ms(e.counter - s.counter),
                ticks_ms(e.guest_ticks - s.guest_ticks), ticks_ms(e.pacer_ticks - s.pacer_ticks),
                ticks_ms(e.capture_ticks - s.capture_ticks), ticks_ms(e.poll_ticks - s.poll_ticks),
                (unsigned long long)(e.dirty_insns - s.dirty_insns),
                (unsigned long long)(e.dirty_dispatches - s.dirty_dispatches), ull(e.ov_native - s.ov_native),
                ull(e.ov_interp - s.ov_interp), unsigned(e.ov_loads - s.ov_loads),
                unsigned(e.ov_invalidations - s.ov_invalidations), unsigned(e.ov_unregistered - s.ov_unregistered),
                ull(e.ov_stale - s.ov_stale), unsigned(e.ov_revalidations - s.ov_revalidations),
                unsigned(e.capture_triggers - s.capture_triggers), 0, 0ull);
    std::fflush(stdout);
    // Stops further work, including another start sample, until the reports are reset.
    rp.bench_printed = true;
}

// The first call only stores a baseline; a line follows each time the interval has passed.
void cadence_line() {
    const uint64_t c = counter();
    // The interval is turned into clock ticks: 5000 ms at 10 MHz is 50000000.
    if (rp.cadence_have && c - rp.cadence.counter < uint64_t(rp.perf_interval) * freq() / 1000) return;
    const PerfSample n = take_sample();
    if (!rp.cadence_have) {
        rp.cadence = n;
        rp.cadence_have = true;
        return;
    }
    // A reference into rp, so the baseline may be replaced only after the line has been printed.
    const PerfSample& p = rp.cadence;
    const double secs = double(n.counter - p.counter) / double(freq());
    auto rate = [secs](uint64_t d) { return secs > 0 ? double(d) / secs : 0.0; };
    // Milliseconds of work per second of wall time: 1000 would fill the whole second, 250 a
    // quarter of it.
    auto ms_per_s = [secs](uint64_t ticks) { return secs > 0 ? ticks_ms(ticks) / secs : 0.0; };
    // The renderer times its flushes on the platform's performance counter, not the pacer clock.
    auto flush_ms_per_s = [secs](uint64_t ticks) {
        return secs > 0 ? double(ticks) * 1000.0 / double(perf_frequency()) / secs : 0.0;
    };
    std::printf("tanvelisk: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
                "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
                "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
                "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu "
                "shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f "
                "last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
                rate(n.frame - p.frame), rate(n.spu_frames - p.spu_frames), n.audio_fill_ms,
                (unsigned long long)(n.underruns - p.underruns), (unsigned long long)(n.overflows - p.overflows),
                n.audio_correction, rate(n.flush.flushes - p.flush.flushes),
                rate(n.flush.rects - p.flush.rects), rate(n.flush.pixels - p.flush.pixels) / 1e6,
                flush_ms_per_s(n.flush.convert_ticks - p.flush.convert_ticks),
                flush_ms_per_s(n.flush.upload_ticks - p.flush.upload_ticks),
                flush_ms_per_s(n.flush.remaining_ticks - p.flush.remaining_ticks),
                ms_per_s(n.guest_ticks - p.guest_ticks), ms_per_s(n.pacer_ticks - p.pacer_ticks),
                ms_per_s(n.capture_ticks - p.capture_ticks), ms_per_s(n.poll_ticks - p.poll_ticks),
                rate(n.dirty_insns - p.dirty_insns), rate(n.dirty_dispatches - p.dirty_dispatches),
                ull(n.ov_native - p.ov_native), ull(n.ov_interp - p.ov_interp), 0u, 0ull,
                ull(n.shadow_calls - p.shadow_calls), ull(n.shadow_divergences - p.shadow_divergences),
                n.shadow_first_div, unsigned(n.ov_loads - p.ov_loads), unsigned(n.ov_revalidations - p.ov_revalidations),
                double(n.load_total_us - p.load_total_us) / 1000.0, double(n.load_max_us) / 1000.0,
                double(n.load_last_us) / 1000.0, unsigned(n.capture_triggers - p.capture_triggers), 0, 0ull);
    std::fflush(stdout);
    rp.cadence = n;
}

void perf_diagnostics() {
    if (!rp.perf_on) return;
    // Guest work is the time from the last frame_end_stamp to here. It is added before the two
    // reports so that their samples include this frame, and skipped until a first stamp exists.
    if (rp.frame_end != 0) rp.guest_ticks += counter() - rp.frame_end;
    bench_window();
    cadence_line();
}

bool fps_telemetry_on() {
    // Read from the environment on first need; a toggle replaces the value from then on.
    if (rp.fps_on < 0) rp.fps_on = env_switch(fps_env) ? 1 : 0;
    return rp.fps_on != 0;
}

// The title is cut to 256 bytes like the window system's own limit would cut it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
void fps_telemetry() {
    if (!fps_telemetry_on()) return;
    const uint64_t c = counter();
    // Opens a new measuring window and prints nothing, as there is no earlier point to compare
    // with.
    if (!rp.fps_sampling) {
        rp.fps_sampling = true;
        rp.fps_counter = c;
        rp.fps_frames = cur_frame;
        // Captured only while empty. After a restart the window may still show figures, and taking
        // that title as the base would add them twice.
        if (host_window && !rp.base_title[0])
            std::snprintf(rp.base_title, sizeof rp.base_title, "%s", sdl_window_title(host_window));
        return;
    }
    const double secs = double(c - rp.fps_counter) / double(freq());
    // A window closes on the first call at least one second after it opened, and the rate uses the
    // real length rather than a flat second.
    if (secs < 1.0) return;
    const double fps = double(cur_frame - rp.fps_frames) / secs;
    // 1.00x is full speed for the video standard: 59.94 fps on NTSC or 50 on PAL, so 30 fps on
    // NTSC reads 0.50x.
    const double speed = fps / (video_standard_is_pal() ? 50.0 : 59.94);
    double display = 0.0;
    // The display figure is the configured rate, or else the host refresh rate; it is not
    // measured.
    if (interpolated_present && gl_context_exists())
        display = runtime_settings.frame_interpolation_fps > 0 ? runtime_settings.frame_interpolation_fps : host_refresh_hz;
    // Without a window or overlay to write to, the line on stderr is still printed.
    if (!headless) {
        if (host_window) {
            char title[256];
            if (display > 0)
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", rp.base_title, fps,
                              speed, display);
            else std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", rp.base_title, fps, speed);
            sdl_window_set_title(host_window, title);
        }
        char text[96];
        if (display > 0) std::snprintf(text, sizeof text, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display);
        else std::snprintf(text, sizeof text, "Game %.0f FPS  %.2fx", fps, speed);
        osd_set_perf_text(text);
    }
    uint32_t gaps[kGapMax];
    const bool timing = env_switch(netplay_timing_env) && netplay_active();
    // Taking the gaps also empties their store, so it is done only when this line is going to use
    // them.
    const uint32_t ng = timing ? present_gaps_take(gaps, kGapMax) : 0;
    // With no gaps to show, the plain line is printed and the admission totals carry on into the
    // next window.
    if (!timing || ng == 0) {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed, (unsigned long long)cur_frame);
    } else {
        std::sort(gaps, gaps + ng);
        // The gaps are sorted, so the index 95 * (n - 1) / 100 picks the 95th percentile: 128 gaps
        // give index 120, 20 give index 18. The last element is the maximum.
        const uint32_t p95 = gaps[ng == 1 ? 0 : (95 * ng - 95) / 100];
        // Prevents a division by zero when no admission was recorded in the window.
        const double adm = rp.admissions ? double(rp.admissions) : 1.0;
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     fps, speed, (unsigned long long)cur_frame, ticks_ms(rp.guest_net_ticks) / adm,
                     ticks_ms(rp.admit_ticks) / adm, 0.0, p95, gaps[ng - 1], (unsigned long long)rp.admissions);
        // Cleared together, because the averages divide the two tick sums by this count.
        rp.admissions = rp.admit_ticks = rp.guest_net_ticks = 0;
    }
    std::fflush(stderr);
    // The next window begins where this one ended, so no frame is counted twice or left out.
    rp.fps_counter = c;
    rp.fps_frames = cur_frame;
}
#pragma GCC diagnostic pop

void stack_sample() {
    const uint32_t frame = uint32_t(cur_frame);
    // Bytes to KiB, rounded down.
    const uint32_t kib = uint32_t(host_stack_in_use() >> 10);
    rp.stack_frame = frame;
    rp.stack_kib = kib;
    rp.stack_peak = std::max(rp.stack_peak, kib);
    // The latest and peak values follow each call; only the ring is thinned, to frames divisible
    // by 128.
    if (frame % kStackStride == 0) {
        rp.stack_ring[rp.stack_count % kStackRing] = StackSample{frame, kib};
        rp.stack_count += 1;
    }
}

}  // namespace

// Accepts decimal digits only and limits the result to 250 to 600000: "100" gives 250, while "5s"
// or "-1" is refused and leaves *ms unchanged.
bool perf_diag_interval_parse(const char* text, uint32_t* ms) {
    if (!text || !*text) return false;
    // strtoull alone would accept leading spaces, a sign or trailing text.
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    // A number too large for 64 bits counts as the largest value and so ends at the upper limit
    // instead of being refused.
    const uint64_t n = errno == ERANGE ? ~0ull : v;
    *ms = uint32_t(std::clamp<uint64_t>(n, 250, 600000));
    return true;
}

// Accepts "start:end" with digits on both sides, start at least 1 and end above it. "600:1200"
// passes; "5:", "0:5" and "5:5" do not, and the outputs are then left alone.
bool bench_window_parse(const char* text, uint64_t* start, uint64_t* end) {
    if (!text) return false;
    const char* colon = std::strchr(text, ':');
    if (!colon || colon == text || !colon[1]) return false;
    // Only the first colon is exempt, so a second one fails the digit test.
    for (const char* p = text; *p; ++p)
        if (p != colon && (*p < '0' || *p > '9')) return false;
    const uint64_t s = std::strtoull(text, nullptr, 10), e = std::strtoull(colon + 1, nullptr, 10);
    if (s < 1 || e <= s) return false;
    *start = s;
    *end = e;
    return true;
}

// The reports come before the capture work, so a line shows capture and poll time only up to the
// previous call.
void frame_reports_run() {
    if (!rp.first_done) first_frame();
    frame_report();
    perf_diagnostics();
    fps_telemetry();
    stack_sample();
    uint64_t t0 = counter();
    autocapture_tick();
    uint64_t t1 = counter();
    // The two phases share the middle reading, so no time between them is lost or counted twice.
    // Both totals grow even with diagnostics off.
    rp.capture_ticks += t1 - t0;
    autocompile_finish();
    rp.poll_ticks += counter() - t1;
}

bool perf_diagnostics_on() { return rp.perf_on; }
// Adds to the diagnostics total alone; frame_report_add_pacer_ticks feeds both totals, so the same
// ticks must not be given to both functions.
void perf_diagnostics_add_pacer_ticks(uint64_t ticks) { rp.perf_pacer_ticks += ticks; }
void frame_report_add_pacer_ticks(uint64_t ticks) {
    rp.pacer_ticks += ticks;
    if (rp.perf_on) rp.perf_pacer_ticks += ticks;
}
// Marks where guest work begins; the next perf_diagnostics measures from here.
void frame_end_stamp() { rp.frame_end = counter(); }

// Takes effect on the next run, which opens a new window. Switching off puts the saved title back
// and removes the on-screen text.
void fps_telemetry_toggle() {
    const bool on = !fps_telemetry_on();
    rp.fps_on = on ? 1 : 0;
    rp.fps_sampling = false;
    if (!on) {
        if (host_window && rp.base_title[0]) sdl_window_set_title(host_window, rp.base_title);
        osd_set_perf_text(nullptr);
    }
    // Emptied only after the restore above, so that switching on again captures whatever title the
    // window has by then.
    rp.base_title[0] = '\0';
}

// Discards the open window, so time spent before the next run does not lower the rate. The saved
// title is kept.
void fps_telemetry_restart() { rp.fps_sampling = false; }

// One call is one admission. The FPS line prints both sums as averages per admission, converting
// them with the pacer clock's frequency.
void netplay_timing_add(uint64_t wait_ticks, uint64_t guest_ticks) {
    rp.admissions += 1;
    rp.admit_ticks += wait_ticks;
    rp.guest_net_ticks += guest_ticks;
}

// Any output may be null. count is the number of samples ever put in the ring, not the number
// still held.
void stack_samples_get(uint32_t* last_frame, uint32_t* last_kib, uint32_t* peak_kib, uint64_t* count) {
    if (last_frame) *last_frame = rp.stack_frame;
    if (last_kib) *last_kib = rp.stack_kib;
    if (peak_kib) *peak_kib = rp.stack_peak;
    if (count) *count = rp.stack_count;
}

int stack_sample_at(uint64_t n, StackSample* out) {
    // Reads by absolute number, and only the newest 512 remain: after 600 samples, 88 to 599 can
    // be read.
    if (!out || n >= rp.stack_count || rp.stack_count - n > kStackRing) return 0;
    *out = rp.stack_ring[n % kStackRing];
    return 1;
}

void frame_reports_reset() {
    rp = Reports{};
    // The fresh state has 0 here, which would read as switched off and keep the environment from
    // being consulted.
    rp.fps_on = -1;
    env_switch_forget(perf_env);
    env_switch_forget(fps_env);
    env_switch_forget(netplay_timing_env);
}
