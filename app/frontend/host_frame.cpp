/*
 * Runs the host side of each VBlank and steers the dynamic resolution from what the frame cost.
 * host_vblank_frame calls the frontend frame, then the render-thread step and the accounting, and
 * under netplay goes on to admission and pacing. The accounting subtracts the baselines in hf.acc
 * from running counters, picks the transition in force, and feeds one of two governors, depending
 * on whether the render thread is on. The level that governor returns is then applied. A savestate
 * load only leaves a weight in hf.acc, which the next accounting consumes.
 */
#include "app/frontend/host_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/frontend/dynres.h"
#include "app/frontend/frame_pacing.h"
#include "app/frontend/frame_reports.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_window.h"
#include "app/frontend/netplay_admission.h"
#include "app/startup/startup_hooks.h"
#include "diagnostics/frame_history.h"
#include "runtime/trace/latency.h"
#include "render/framegen/framegen_settings.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_dynres.h"
#include "render/threaded/render_thread.h"
#include "render/present/presentation.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/run_loop.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/overlay/autocompile_status.h"
#include "runtime/savestate/session_frontend.h"

HostFrameRequests host_frame_requests{};
// Time spent switching levels. The next accounted frame takes it out of its busy time and zeroes
// it, so a switch is not mistaken for load.
uint64_t host_frame_level_switch_ticks = 0;

namespace {

// Baselines of the dynamic-resolution accounting; all zero = no previous frame.
struct Accounting {
    uint64_t prev_ticks;
    PresentTimingStats prev_stats;
    uint64_t prev_pacer_wait;
    int32_t window_w, window_h;
    bool game_started_last;
    double pending_load_weight;
    // Points at string literals and is not owned, so a new reason must also outlive the frame.
    const char* transition_text;
    bool threaded_last;
    // Render-thread baselines: frame generation, the producer's waits, the cost snapshot.
    FrameGenStats prev_fg;
    uint64_t prev_wait_ns;
    uint64_t prev_cost[3];
    // Estimated cost of one item, and the cost piled up over frames that generated nothing,
    // waiting to be charged to one that did.
    double avg_cost_s, carried_s;
    double cpu_sum_ms, gpu_sum_ms, cpu_avg_ms, gpu_avg_ms;
    uint64_t cpu_count, gpu_count;
    bool rt_header_written;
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
    // The checks run left to right, so the thread is started only with an OpenGL context and
    // renderer type 1. On failure the run goes on without it.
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
    // host_vblank_frame sets the flag after this step, so the start is tried once and a failure is
    // not retried until host_frame_reset.
    if (!hf.first_frame_done) start_render_thread_once();
    if (q.frame_generation) {
        const double host = (vsync_mode == 2 && host_refresh_max_hz > 0.0) ? host_refresh_max_hz : host_refresh_hz;
        // A 20 ms guest frame gives 50 Hz. An unset frame time gives 0 instead of a division by
        // zero.
        const double guest = guest_frame_ms > 0.0 ? 1000.0 / guest_frame_ms : 0.0;
        framegen_set_rates(host, guest);
    }
    gl_end_frame();
}

int level_in_force() {
    RenderScaleState st{};
    dynres_scale_state(&st);
    return int(st.scale);
}

// A level step since the last frame: its interval, and a trace line when tracing.
void trace_level_step(double frame_s) {
    DynresStep step{};
    if (!dynres_take_step(&step)) return;
    dynres_set_last_interval_ms(frame_s * 1000.0);
    if (std::FILE* f = dynres_trace_file()) {
        std::fprintf(f, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", dynres_now_s() - dynres_trace_start_s(),
                     step.to, step.from, step.to, step.ms, frame_s * 1000.0);
        std::fflush(f);
    }
}

void take_render_baselines(Accounting& a) {
    framegen_get_stats(&a.prev_fg);
    RenderThreadStats rs{};
    render_thread_stats(&rs);
    a.prev_wait_ns = rs.backpressure_ns + rs.ring_full_ns;
    framegen_cost_snapshot(&a.prev_cost[0], &a.prev_cost[1], &a.prev_cost[2]);
}

// Rendering moved to or from the render thread: the governor of the new mode starts again from
// the level in force, keeping its parameters and forced level.
void switch_governor(bool threaded) {
    // Read before the governor is initialised again, so the picture keeps its current scale across
    // the switch.
    const int level = level_in_force();
    if (threaded) {
        RtDynresGovernor& g = rt_dynres_gov;
        // The parameters and the forced level are copied out first because the init call works on
        // this same governor. A forced level of 0 means none and is not put back.
        const RtDynresParams p = g.p;
        const int forced = g.forced;
        rt_dynres_init(&g, &p, g.floor, g.ceiling, level);
        if (forced) dynres_force(&g, forced);
        // Fresh baselines keep counts from before the switch from being charged to the first frame
        // of the new mode.
        take_render_baselines(hf.acc);
    } else {
        DynresGovernor& g = dynres_gov;
        const DynresGovernorParams p = g.p;
        const int forced = g.forced;
        dynres_governor_init(&g, &p, g.floor, g.ceiling, level);
        if (forced) dynres_force_legacy(&g, forced);
    }
}

// A new reason shows at once. Without one the old text stays until the governor's hold ends: with
// a hold until 12.0 s it is kept at 11.5 s and cleared at 12.0 s.
void choose_transition_text(const char* reason, double now_s, double display_until) {
    Accounting& a = hf.acc;
    if (reason) a.transition_text = reason;
    else if (now_s >= display_until) a.transition_text = "";
}

bool is_reason(const char* reason, const char* text) { return reason && !std::strcmp(reason, text); }

// Step 5.7: the render-thread governor with what the render thread published since last frame.
int render_thread_governor_frame(TransitionChoice c, double now_s, double period_s, double frame_s) {
    Accounting& a = hf.acc;
    RtDynresGovernor& g = rt_dynres_gov;
    // This governor takes a game entry more lightly than the other one: the 5.0 from
    // host_frame_choose_transition becomes 0.5 here. A load marked as game entry is capped the
    // same way.
    if (c.game_entry && c.weight > 0.5) c.weight = 0.5;
    if (is_reason(c.reason, "savestate load") || is_reason(c.reason, "game entry") || is_reason(c.reason, "window resize"))
        rt_dynres_rearm_fast_descent();
    if (c.weight > 0.0) rt_dynres_note_transition(now_s, c.weight);
    choose_transition_text(c.reason, now_s, g.hold_until);

    FrameGenStats fg{};
    framegen_get_stats(&fg);
    RenderThreadStats rs{};
    render_thread_stats(&rs);
    const int generated = int(fg.frames - a.prev_fg.frames);
    const double gen_s = double(fg.total_ns - a.prev_fg.total_ns) * 1e-9;
    // The sums grow frame by frame until the governor closes its window. CPU and GPU keep separate
    // counts because their frame counters can advance differently.
    a.cpu_sum_ms += double(fg.cpu_ns - a.prev_fg.cpu_ns) * 1e-6;
    a.gpu_sum_ms += double(fg.gpu_ns - a.prev_fg.gpu_ns) * 1e-6;
    a.cpu_count += fg.frames - a.prev_fg.frames;
    a.gpu_count += fg.gpu_frames - a.prev_fg.gpu_frames;
    const uint64_t wait_ns = rs.backpressure_ns + rs.ring_full_ns;
    const double backpressure_s = double(wait_ns - a.prev_wait_ns) * 1e-9;
    a.prev_fg = fg;
    a.prev_wait_ns = wait_ns;

    uint64_t cost[3] = {};
    framegen_cost_snapshot(&cost[0], &cost[1], &cost[2]);
    // With no new measurement the last average is kept, which also avoids dividing by zero. Three
    // new samples totalling 6 ms give 2 ms each, and a first counter that rose by 4 then adds 8 ms
    // to carried_s.
    if (cost[1] > a.prev_cost[1])
        a.avg_cost_s = double(cost[2] - a.prev_cost[2]) * 1e-9 / double(cost[1] - a.prev_cost[1]);
    if (cost[0] >= a.prev_cost[0]) a.carried_s += double(cost[0] - a.prev_cost[0]) * a.avg_cost_s;
    std::copy(cost, cost + 3, a.prev_cost);
    double carried = 0.0;
    // The piled-up cost is charged to the first frame that generated something. A hold throws it
    // away instead, so it does not count once the hold ends.
    if (generated >= 1 && !c.hold) carried = a.carried_s;
    if (generated >= 1 || c.hold) a.carried_s = 0.0;

    // The level still in force is compared with the governor's answer, since the new one is
    // applied only at the end of the accounting. A drop from 4 to 3 calls the first holdoff.
    // Otherwise an overload streak calls the second, with a margin of 0.1 from a net load of 0.9.
    const int before = level_in_force();
    const RtDynresFrameSample sample{period_s, frame_s, generated, gen_s + carried, backpressure_s, c.hold ? 1 : 0, carried};
    const int level = rt_dynres_frame(now_s, &sample);
    if (level < before) framegen_dynres_holdoff(0, 0.25);
    else if (g.over_streak > 0 && g.last_load_net >= 1.0 - g.p.budget_margin) framegen_dynres_holdoff(1, 0.1);

    // The flag is consumed here. The averages and the cleared sums do not depend on a trace file
    // being open, because host_frame_generation_ms reports them too.
    if (g.window_closed) {
        g.window_closed = false;
        a.cpu_avg_ms = a.cpu_count ? a.cpu_sum_ms / double(a.cpu_count) : 0.0;
        a.gpu_avg_ms = a.gpu_count ? a.gpu_sum_ms / double(a.gpu_count) : 0.0;
        a.cpu_sum_ms = a.gpu_sum_ms = 0.0;
        a.cpu_count = a.gpu_count = 0;
        if (std::FILE* f = dynres_trace_file()) {
            if (!a.rt_header_written)
                std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n", f);
            a.rt_header_written = true;
            // The decision text appears only if it was made on this frame. Comparing the doubles
            // for equality works because the governor was given this very now_s.
            std::fprintf(f, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now_s - dynres_trace_start_s(), level_in_force(),
                         g.last_load, g.last_bp, g.last_fps, a.cpu_avg_ms, a.gpu_avg_ms, g.guest_bound ? 1 : 0,
                         g.decision_time == now_s ? g.decision : "");
            std::fflush(f);
        }
    }
    return level;
}

}  // namespace

// Step 5: what the frame cost, net of waiting, handed to the governor of the rendering mode.
void host_frame_dynres_accounting() {
    Accounting& a = hf.acc;
    const uint64_t now_ticks = pacer_clock->counter();
    const double freq = double(pacer_clock->frequency());
    PresentTimingStats st{};
    present_stats_get(&st);
    // The first call, or the first after a reset, has no earlier frame to measure against. It
    // stores the baselines and leaves the level alone.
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
    const uint64_t works = st.present_work_count - a.prev_stats.present_work_count;
    // One present counts as the frame's own work and the rest as extra to be deducted. Three
    // presents taking 6 ms deduct 4 ms, and a single present deducts nothing.
    if (works >= 2)
        work_s = double(works - 1) / double(works) * double(st.present_work_ticks - a.prev_stats.present_work_ticks) / freq;
    double swap_s = double(st.swap_ticks - a.prev_stats.swap_ticks) / freq;
    // In an overlong frame without pass cost, swap time is not deducted, so it counts as load
    // rather than waiting. With a factor of 1.5 and a 16 ms period, this applies above 24 ms.
    if (pass_s <= 0.0 && frame_s > dynres_long_frame_factor() * period_s) swap_s = 0.0;
    const double sleep_s = double(st.sleep_ticks - a.prev_stats.sleep_ticks) / freq;
    const double pacer_s = double(frontend_pacer_wait_ticks - a.prev_pacer_wait) / freq;
    const double switch_s = double(host_frame_level_switch_ticks) / freq;
    // The baseline is the counter read at the top, so the time taken by the accounting itself
    // falls into the next frame's interval.
    a.prev_ticks = now_ticks;
    a.prev_stats = st;
    a.prev_pacer_wait = frontend_pacer_wait_ticks;
    host_frame_level_switch_ticks = 0;
    trace_level_step(frame_s);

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
    a.game_started_last = in.game_started;
    a.window_w = in.window_w;
    a.window_h = in.window_h;
    // A load weight counts for one accounted frame only.
    a.pending_load_weight = 0.0;

    const bool threaded = gl_render_thread_on();
    // threaded_last starts false, so the first accounted frame with the render thread already on
    // takes this path too.
    if (threaded != a.threaded_last) {
        a.threaded_last = threaded;
        framegen_set_active(threaded ? 1 : 0);
        switch_governor(threaded);
        // A reason already chosen keeps its text, and the weight is only raised: 0 becomes 1.0
        // while 5.0 stays.
        if (!c.reason) c.reason = threaded ? "render thread started" : "render thread stopped";
        if (c.weight < 1.0) c.weight = 1.0;
    }

    int level = 0;
    if (threaded) {
        level = render_thread_governor_frame(c, now_s, period_s, frame_s);
    } else {
        // What remains after all waiting and extra presents is the load. A 16 ms frame with 6 ms
        // in the pacer, 1 ms asleep and 2 ms in the swap was busy for 7 ms.
        const double busy_s = frame_s - pacer_s - sleep_s - swap_s - pass_s - work_s - switch_s;
        if (c.weight > 0.0) dynres_governor_note_transition(now_s, c.weight);
        choose_transition_text(c.reason, now_s, dynres_gov.hold_until);
        const DynresFrameSample sample{period_s, frame_s, busy_s, c.hold ? 1 : 0};
        level = dynres_governor_frame(now_s, &sample);
        if (dynres_gov.window_closed) {
            dynres_gov.window_closed = false;
            if (std::FILE* f = dynres_trace_file()) {
                const DynresGovernor& g = dynres_gov;
                std::fprintf(f, "%.3f,%d,%.3f,%d,%.2f,%s\n", now_s - dynres_trace_start_s(), level_in_force(),
                             g.last_load, g.last_late, g.last_fps, g.decision_time == now_s ? g.decision : "");
                std::fflush(f);
            }
        }
    }
    dynres_apply_level(level);
}

// Averages of the last closed window of the render-thread governor, 0 until one has closed.
void host_frame_generation_ms(double* cpu_ms, double* gpu_ms) {
    *cpu_ms = hf.acc.cpu_avg_ms;
    *gpu_ms = hf.acc.gpu_avg_ms;
}

// Later tests override earlier ones, so their order is the priority: fast-forward during boot
// reports fast-forward, and resimulation beats every case above it. Resize and savestate load then
// adjust the choice but leave its hold as it is.
TransitionChoice host_frame_choose_transition(const TransitionInputs& in) {
    TransitionChoice c{nullptr, 0.0, false, false};
    if (!in.game_started) c = {"boot", 0.0, true, false};
    else if (!in.game_started_last) c = {"game entry", 5.0, false, false};
    if (in.fast_forward) c = {"fast-forward", 1.0, true, false};
    if (in.fmv_or_no_display) c = {"FMV or no display", 1.0, true, false};
    if (in.overlay_compile) c = {"overlay compile", 1.0, true, false};
    if (in.resimulating) c = {"resim", 1.0, true, false};
    // A last size of 0 x 0 means no frame was accounted yet, so the first real size is not taken
    // for a resize.
    const bool seen = in.window_w_last != 0 || in.window_h_last != 0;
    if (seen && (in.window_w != in.window_w_last || in.window_h != in.window_h_last)) {
        c.reason = "window resize";
        c.weight = 1.0;
    }
    if (in.pending_load_weight > 0.0) {
        // Compared before the weight is raised, since afterwards the test could not succeed. With
        // no other transition, a load of 3.0 sets game_entry and then the weight 3.0.
        if (!c.hold && in.pending_load_weight > c.weight) c.game_entry = true;
        c.reason = "savestate load";
        if (in.pending_load_weight > c.weight) c.weight = in.pending_load_weight;
    }
    // Tested last because a resize or a load may have replaced the reason. A plain game entry
    // reaches this point with weight 5.0 and is marked.
    if (!c.hold && c.weight > 0.0 && c.reason && !std::strcmp(c.reason, "game entry")) c.game_entry = true;
    return c;
}

// Only stores the weight. A second load before the next accounting replaces the first.
void host_frame_savestate_loaded(double weight) { hf.acc.pending_load_weight = weight; }

const char* host_frame_transition_text() { return hf.acc.transition_text ? hf.acc.transition_text : ""; }

// Also drops a stored load weight, so host_frame_savestate_loaded has to be called after this
// reset to have an effect.
void host_frame_accounting_reset() {
    hf.acc = accounting_start();
    host_frame_level_switch_ticks = 0;
}

// Clearing first_frame_done lets the next frame that requests the render thread try to start it
// again.
void host_frame_reset() {
    hf = HostFrameState{};
    host_frame_accounting_reset();
    host_frame_requests = HostFrameRequests{};
}

void host_vblank_frame() {
    frame_capture_step();   // the frame that ends here, before the frontend counts the next one
    // Comes before the frontend frame because that call paces the frame itself when offline.
    apply_video_standard_pacing();
    FrontendFrameResult r{};
    frontend_frame(&r);
    if (host_frame_requests.render_thread) render_side_step();
    hf.first_frame_done = true;
    selfcheck_replay_if_due();
    if (dynres_enabled() && gl_context_exists()) host_frame_dynres_accounting();
    if (r.netplay == 0) return;   // offline the frontend frame has paced the frame itself

    const bool stopping = scheduler_stop_requested();
    if (!stopping) netplay_admit_frame(r.forced_input);
    rb_service();
    // The stop request is read again because admission and rb_service have run since the first
    // check. A frame that ends here is neither paced nor marked.
    if (r.skip_present || scheduler_stop_requested() || netplay_resimulating() || rb_tip_hold()) return;
    // Frames to be skipped return before the pacer wait, which lets this side catch up. A 24-bit
    // display is not skipped this way.
    if (!gpu_display_is_24bit() && netplay_frames_to_skip() >= 1) {
        netplay_present_skipped();
        return;
    }
    if (frame_pacer_enabled()) {
        const uint64_t t0 = pacer_clock->counter();
        frame_pacer_wait(&frontend_pacer, pacing_frame_ms);
        if (perf_diagnostics_on()) perf_diagnostics_add_pacer_ticks(pacer_clock->counter() - t0);
    }
    // Reached only by netplay frames that passed every early return above.
    latency_mark(1);
}
