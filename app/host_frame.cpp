/*
 * Runs the host's work for each guest vertical blank: the frontend frame, the render-side step,
 * the dynamic-resolution accounting and, in netplay, admission and pacing. The accounting works by
 * differences: it keeps the last clock value and the running present counters, takes waits and
 * other known parts out of the frame time and gives the rest to the governor, whose level it
 * applies at once. Events that distort the measurement become a transition with a weight and a
 * hold flag. A save-state load leaves its weight in the shared state for a later accounting to
 * consume.
 */
#include "app/host_frame.h"

#include <cstdio>
#include <cstring>

#include "app/dynres.h"
#include "app/frame_pacing.h"
#include "app/frame_reports.h"
#include "app/frontend_frame.h"
#include "app/host_window.h"
#include "app/netplay_admission.h"
#include "app/startup_hooks.h"
#include "diagnostics/frame_history.h"
#include "diagnostics/latency.h"
#include "render/gl_backend.h"
#include "render/presentation.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/run_loop.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/overlay/autocompile_status.h"
#include "runtime/savestate/session_frontend.h"

HostFrameRequests host_frame_requests{};
uint64_t host_frame_level_switch_ticks = 0;

namespace {

// Baselines of the dynamic-resolution accounting; all zero = no previous frame.
struct Accounting {
    uint64_t prev_ticks;
    PresentTimingStats prev_stats;
    uint64_t prev_pacer_wait;
    int32_t window_w, window_h;
    bool game_started_last;
    // Set by host_frame_savestate_loaded and cleared by the next accounting that has a baseline to
    // measure from.
    double pending_load_weight;
    // Points at string literals, so nothing is owned or freed.
    const char* transition_text;
    bool threaded_last;
};

struct HostFrameState {
    bool first_frame_done;
    Accounting acc;
};
HostFrameState hf{};

Accounting accounting_start() {
    Accounting a{};
    a.transition_text = "";
    return a;
}

void start_render_thread_once() {
    const HostFrameRequests& q = host_frame_requests;
    present_thread_configure(q.present_thread, q.present_slots);
    // The conditions are tested in order, so the thread start is attempted only with an OpenGL
    // context and renderer type 1. Frame generation is switched on only after that start has
    // succeeded.
    if (gl_context_exists() && renderer_active_type() == 1 && gl_start_render_thread(q.frames_in_flight)) {
        std::printf("tanvelisk: render thread on (OpenGL, %d frame(s) in flight)\n", q.frames_in_flight);
        if (q.frame_generation) {
            frame_generation_method(q.frame_generation_method);
            frame_generation(1);
            std::printf("tanvelisk: Smooth motion (frame generation) on (render thread, from surplus only)\n");
        }
    } else {
        std::printf("tanvelisk: render thread requested but not started (needs the OpenGL backend without "
                    "netplay, frame interpolation or a 24-bit display)\n");
        if (q.frame_generation)
            std::printf("tanvelisk: Smooth motion (frame generation) needs the render thread; off\n");
    }
    std::fflush(stdout);
}

void render_side_step() {
    const HostFrameRequests& q = host_frame_requests;
    // host_vblank_frame sets the flag after this step, so the start is tried in the first frame
    // only; a failed start is not repeated until host_frame_reset clears the flag.
    if (!hf.first_frame_done) start_render_thread_once();
    if (q.frame_generation) {
        const double host = (vsync_mode == 2 && host_refresh_max_hz > 0.0) ? host_refresh_max_hz : host_refresh_hz;
        // A guest frame of 20 ms gives 50 Hz; a period of 0 gives a rate of 0 instead of a
        // division by zero.
        const double guest = guest_frame_ms > 0.0 ? 1000.0 / guest_frame_ms : 0.0;
        framegen_set_rates(host, guest);
    }
    gl_end_frame();
}

}  // namespace

// Step 5: what the frame cost, net of waiting, handed to the main-thread governor.
void host_frame_dynres_accounting() {
    Accounting& a = hf.acc;
    const uint64_t now_ticks = pacer_clock->counter();
    const double freq = double(pacer_clock->frequency());
    PresentTimingStats st{};
    present_stats_get(&st);
    // Differences need an earlier frame, so the first call after a reset just stores the baselines
    // and the governor gets no sample.
    if (a.prev_ticks == 0 || freq <= 0.0) {
        a.prev_ticks = now_ticks;
        a.prev_stats = st;
        a.prev_pacer_wait = frontend_pacer_wait_ticks;
        return;
    }
    const double now_s = double(now_ticks) / freq;
    const double frame_s = double(now_ticks - a.prev_ticks) / freq;
    const double period_s = pacing_frame_ms / 1000.0;
    const double pass_s = double(st.pass_cost_ticks - a.prev_stats.pass_cost_ticks) / freq;
    double work_s = 0.0;
    // One present's average share is left in the busy time and the rest is taken out: three
    // presents of 6 ms together give 4 ms here, a single one gives 0.
    const uint64_t works = st.present_work_count - a.prev_stats.present_work_count;
    if (works >= 2)
        work_s = double(works - 1) / double(works) * double(st.present_work_ticks - a.prev_stats.present_work_ticks) / freq;
    double swap_s = double(st.swap_ticks - a.prev_stats.swap_ticks) / freq;
    // In an overlong frame without pass cost the swap time is not subtracted below, so it counts
    // as load.
    if (pass_s <= 0.0 && frame_s > dynres_long_frame_factor() * period_s) swap_s = 0.0;
    const double sleep_s = double(st.sleep_ticks - a.prev_stats.sleep_ticks) / freq;
    const double pacer_s = double(frontend_pacer_wait_ticks - a.prev_pacer_wait) / freq;
    const double switch_s = double(host_frame_level_switch_ticks) / freq;
    // The new baseline is the tick read on entry, so time spent from there on belongs to the next
    // frame. Level-switch ticks added after the clearing below are likewise subtracted from that
    // frame.
    a.prev_ticks = now_ticks;
    a.prev_stats = st;
    a.prev_pacer_wait = frontend_pacer_wait_ticks;
    host_frame_level_switch_ticks = 0;

    TransitionInputs in{};
    in.game_started = game_started();
    in.game_started_last = a.game_started_last;
    in.fast_forward = fast_forward_active() != 0;
    in.fmv_or_no_display = gpu_display_is_24bit() || gpu.display_disabled || mdec_active_within(2);
    in.overlay_compile = autocompile_running();
    in.resimulating = netplay_resimulating();
    host_window_size_pixels(&in.window_w, &in.window_h);
    in.window_w_last = a.window_w;
    in.window_h_last = a.window_h;
    in.pending_load_weight = a.pending_load_weight;
    TransitionChoice c = host_frame_choose_transition(in);
    // Stored only after the choice, which compares old and new values; storing them earlier would
    // hide a game entry or a resize.
    a.game_started_last = in.game_started;
    a.window_w = in.window_w;
    a.window_h = in.window_h;
    a.pending_load_weight = 0.0;

    const bool threaded = gl_render_thread_on();
    if (threaded != a.threaded_last) {
        a.threaded_last = threaded;
        framegen_set_active(threaded ? 1 : 0);
        dynres_governor_reinit();
        if (!c.reason) c.reason = threaded ? "render thread started" : "render thread stopped";
        // Raises the weight so that the thread change is noted even when no other event gave one.
        if (c.weight < 1.0) c.weight = 1.0;
    }

    // A 20 ms frame with 8 ms of pacer wait, 3 ms of swap and nothing else to subtract leaves 9 ms
    // busy.
    const double busy_s = frame_s - pacer_s - sleep_s - swap_s - pass_s - work_s - switch_s;
    if (c.weight > 0.0) dynres_governor_note_transition(now_s, c.weight);
    // A new reason replaces the text at once; without one the old text stays until its display
    // time is over.
    if (c.reason) a.transition_text = c.reason;
    else if (now_s >= dynres_display_until()) a.transition_text = "";
    const int level = dynres_governor_frame(now_s, DynresFrameSample{period_s, frame_s, busy_s, c.hold ? 1 : 0});
    dynres_apply_level(level);
}

// Later tests replace earlier ones, so a resimulation wins over an overlay compile, an FMV,
// fast-forward and boot. A resize or a load then changes the reason and weight but keeps the hold.
// A game entry together with a load of weight 2.0 is reported as "savestate load" with weight 5.0.
TransitionChoice host_frame_choose_transition(const TransitionInputs& in) {
    TransitionChoice c{nullptr, 0.0, false, false};
    if (!in.game_started) c = {"boot", 0.0, true, false};
    else if (!in.game_started_last) c = {"game entry", 5.0, false, false};
    if (in.fast_forward) c = {"fast-forward", 1.0, true, false};
    if (in.fmv_or_no_display) c = {"FMV or no display", 1.0, true, false};
    if (in.overlay_compile) c = {"overlay compile", 1.0, true, false};
    if (in.resimulating) c = {"resim", 1.0, true, false};
    // A stored size of 0 x 0 means none was seen yet, so the first size read is not taken for a
    // resize.
    const bool seen = in.window_w_last != 0 || in.window_h_last != 0;
    if (seen && (in.window_w != in.window_w_last || in.window_h != in.window_h_last)) {
        c.reason = "window resize";
        c.weight = 1.0;
    }
    if (in.pending_load_weight > 0.0) {
        // Has to come before the weight is raised, which would make this comparison false.
        if (!c.hold && in.pending_load_weight > c.weight) c.game_entry = true;
        c.reason = "savestate load";
        if (in.pending_load_weight > c.weight) c.weight = in.pending_load_weight;
    }
    if (!c.hold && c.weight > 0.0 && c.reason && !std::strcmp(c.reason, "game entry")) c.game_entry = true;
    return c;
}

void host_frame_savestate_loaded(double weight) { hf.acc.pending_load_weight = weight; }

// The state starts zeroed with a null text, which callers receive as an empty string.
const char* host_frame_transition_text() { return hf.acc.transition_text ? hf.acc.transition_text : ""; }

void host_frame_accounting_reset() {
    // This zeroes the previous tick, so the next accounting takes a new baseline instead of
    // counting the gap as one frame.
    hf.acc = accounting_start();
    host_frame_level_switch_ticks = 0;
}

void host_frame_reset() {
    hf = HostFrameState{};
    // Needed after the zeroing above, which leaves the transition text null.
    host_frame_accounting_reset();
    host_frame_requests = HostFrameRequests{};
}

void host_vblank_frame() {
    frame_capture_step();   // the frame that ends here, before the frontend counts the next one
    apply_video_standard_pacing();
    FrontendFrameResult r{};
    frontend_frame(&r);
    if (host_frame_requests.render_thread) render_side_step();
    hf.first_frame_done = true;
    selfcheck_replay_if_due();
    if (dynres_enabled() && gl_context_exists()) host_frame_dynres_accounting();
    if (r.netplay == 0) return;   // offline the frontend frame has paced the frame itself

    // A requested stop bars admission; it is asked for again below in case it arrived during
    // admission or the rollback service.
    const bool stopping = scheduler_stop_requested();
    if (!stopping) netplay_admit_frame(r.forced_input);
    rb_service();
    if (r.skip_present || scheduler_stop_requested() || netplay_resimulating() || rb_tip_hold()) return;
    // A skipped present returns before the pacer and so costs no waiting time; with a 24-bit
    // display this skip is not taken.
    if (!gpu_display_is_24bit() && netplay_frames_to_skip() >= 1) {
        netplay_present_skipped();
        return;
    }
    if (frame_pacer_enabled()) {
        const uint64_t t0 = pacer_clock->counter();
        frame_pacer_wait(&frontend_pacer, pacing_frame_ms);
        if (perf_diagnostics_on()) perf_diagnostics_add_pacer_ticks(pacer_clock->counter() - t0);
    }
    // Reached only by netplay frames that go on to be presented, not by stopped, skipped or
    // resimulated ones.
    latency_mark(1);
}
