/*
 * Raises and lowers a resolution level so that the cost of generating frames fits the frame
 * period. rt_dynres_frame sums samples until a window's worth of period time is reached, and
 * close_window turns the sums into a load and decides on a step. A step stays pending until its
 * second window, when the measured load is compared with the prediction; holds, gaps and forcing
 * discard the window being gathered and the pending check. Per-frame calls act on the global
 * governor, whose limits and parameters come from rt_dynres_init.
 */
#include "app/frontend/rt_dynres.h"

#include <algorithm>

RtDynresGovernor rt_dynres_gov{};

namespace {

constexpr double kWindowEps = 1e-9;

// Drops the pending step as well, since load from both sides of a break cannot verify it. The
// level, a strike and fast descent are kept.
void discard_window(RtDynresGovernor& g) {
    if (g.frames > 0) g.held_windows += 1;
    g.sum_period = g.sum_frame = g.sum_cost = g.sum_bp = g.sum_carried = 0.0;
    g.frames = g.generated = 0;
    g.up_credit = 0.0;
    g.over_streak = 0;
    g.pending.active = false;
}

void decide(RtDynresGovernor& g, const char* text, double now) {
    g.decision = text;
    g.decision_time = now;
}

// The deadline stays unset until the first usable window closes, so time spent on hold before that
// does not use it up.
void arm_fast_descent(RtDynresGovernor& g) {
    g.fast_armed = g.p.fast_window_s > 0.0;
    g.fast_used = false;
    g.fast_deadline = kDynresNever;
}

// What a window with generated frames measured.
struct Window {
    // load is the cost of one generated frame as a share of the average period: 15 frames over
    // 0.25 s with 10 generated costing 0.15 s give 0.015 / 0.0167 = 0.9. load_net leaves out
    // carried cost, and bp is the share of frame time lost to backpressure.
    double load, load_net, bp, fps, period_s;
    bool guest_bound;
};

// The pending step on its second window. Answers 1 when a second useless down step undid the
// level (the window ends), 0 otherwise; *no_fast is set when fast descent must wait.
int verify_pending(RtDynresGovernor& g, const Window& w, double now, bool* no_fast) {
    DynresPendingStep& s = g.pending;
    const RtDynresParams& p = g.p;
    s.active = false;
    const double d = s.load_before - s.predicted;
    // A predicted fall from 1.0 to 0.8 with min_achieved at 0.5 needs a real fall of 0.1 or more.
    // A step that took the queue from full to idle is excused, as it helped even if the load did
    // not show it.
    const bool useless = !s.up && d > 0.0 && s.load_before - w.load < p.min_achieved * d &&
                         !(g.pending_bp_before >= p.bp_full && w.bp < p.bp_idle);
    if (useless) {
        g.fast_armed = false;
        if (g.strike) {
            g.strike = false;
            dynres_book_block_down(&g.book, now, p.block_first_s, p.block_max_s, p.block_fresh_s);
            // Goes back to the higher of the two starting levels: a strike on 6 to 5, then a
            // useless 5 to 4, returns to 6. The block booked above keeps the same steps from being
            // tried again at once.
            const int to = std::clamp(std::max(s.from, int(g.strike_level)), g.floor, g.ceiling);
            if (to != g.level) {
                g.level = to;
                g.undos += 1;
                g.last_change = now;
            }
            g.over_streak = 0;
            g.up_credit = 0.0;
            decide(g, "two down steps did not lower the cost: undone, down steps blocked", now);
            return 1;
        }
        g.strike = true;
        g.strike_level = s.from;
        g.strike_time = now;
        decide(g, "down step removed less than predicted (one strike)", now);
        *no_fast = true;
        return 0;
    }
    if (!s.up) g.strike = false;
    dynres_learn_share(&g.share, p.share_rate, w.load, s.load_before, s.from, s.to);
    return 0;
}

void step_down(RtDynresGovernor& g, const Window& w, bool no_fast, double now) {
    const RtDynresParams& p = g.p;
    const bool immediate = w.bp >= p.bp_full || w.load >= p.single_window_load;
    if (!immediate && g.over_streak < p.over_windows) return;
    int to = g.level - 1;
    const char* why = immediate ? "render cost over the interval" : "render cost over budget";
    if (w.bp >= p.bp_full) why = "queue full (render thread behind)";
    if (g.fast_armed && !no_fast) {
        g.fast_used = true;
        if (w.load >= p.single_window_load || g.over_streak >= p.over_windows) {
            // Load is taken to grow with the square of the level, and the highest level meeting
            // the target wins. From level 8 at load 1.6 with a target of 0.7, level 6 gives 0.9
            // and level 5 gives 0.625, so 5 is chosen; if none fits, the floor is.
            int candidate = g.floor;
            for (int l = g.level - 1; l >= g.floor; --l)
                if (double(l) * l * w.load / (double(g.level) * g.level) <= p.fast_target_load) {
                    candidate = l;
                    break;
                }
            if (candidate < to) {
                to = candidate;
                g.fast_downs += 1;
                why = "fast descent (predicted from area)";
            }
        }
    }
    // The book is told the level being left, so this must come before g.level changes.
    if (dynres_book_leave(&g.book, g.level, now, p.relapse_s, p.cooldown_max_s)) g.relapses += 1;
    g.pending = DynresPendingStep{true, g.level, to, 0, false, w.load, dynres_predicted_load(w.load, g.level, to, g.share)};
    g.pending_bp_before = w.bp;
    g.level = to;
    g.downs += 1;
    g.last_down = g.last_change = now;
    g.over_streak = 0;
    decide(g, why, now);
}

void not_over(RtDynresGovernor& g, const Window& w, double now) {
    const RtDynresParams& p = g.p;
    g.over_streak = 0;
    if (g.fast_used) g.fast_armed = false;
    if (w.guest_bound) decide(g, "guest-bound (no step)", now);
    // Returning at the ceiling also keeps the level + 1 lookups below inside the range.
    if (g.level >= g.ceiling) {
        g.up_credit = 0.0;
        return;
    }
    // One window without headroom clears the credit, so a rise needs up_credit_s of unbroken
    // headroom.
    if (w.bp < p.bp_idle && dynres_predicted_load(w.load, g.level, g.level + 1, g.share) <= p.up_max_predicted)
        g.up_credit += w.period_s;
    else g.up_credit = 0.0;
    if (g.up_credit >= p.up_credit_s - kWindowEps && now - g.last_change >= p.change_wait_s &&
        now >= g.book.blocked_until[g.level + 1]) {
        g.fast_armed = false;
        const int to = g.level + 1;
        g.pending = DynresPendingStep{true, g.level, to, 0, true, w.load, dynres_predicted_load(w.load, g.level, to, g.share)};
        g.pending_bp_before = w.bp;
        g.level = to;
        g.book.up_time[to] = now;
        g.last_change = now;
        g.up_credit = 0.0;
        g.ups += 1;
        decide(g, "headroom", now);
    }
}

void close_window(RtDynresGovernor& g, double now) {
    const RtDynresParams& p = g.p;
    const double period = g.sum_period, frame = g.sum_frame, cost = g.sum_cost, carried = g.sum_carried;
    const double bp = g.sum_bp;
    const int frames = g.frames, generated = g.generated;
    g.windows += 1;
    g.sum_period = g.sum_frame = g.sum_cost = g.sum_bp = g.sum_carried = 0.0;
    g.frames = g.generated = 0;
    // Too few generated frames say little about cost, so the window decides nothing and a pending
    // step goes unverified. The test also keeps generated above 0 for the divisions below.
    if (generated < 1 || double(generated) < p.min_generated * double(frames)) {
        g.thin_windows += 1;
        g.over_streak = 0;
        g.up_credit = 0.0;
        g.pending.active = false;
        return;
    }
    const double avg_period = period / frames;
    Window w{};
    w.load = (cost / generated) / avg_period;
    w.load_net = ((cost - carried) / generated) / avg_period;
    w.bp = frame > 0.0 ? bp / frame : 0.0;
    w.fps = frame > 0.0 ? frames / frame : 0.0;
    w.period_s = period;
    g.last_load = w.load;
    g.last_load_net = w.load_net;
    g.last_bp = w.bp;
    g.last_fps = w.fps;
    g.window_closed = true;

    if (g.fast_armed) {
        if (g.fast_deadline <= kDynresNever) g.fast_deadline = now + p.fast_window_s;
        else if (now > g.fast_deadline) g.fast_armed = false;
    }
    const double avg_frame = frame / frames;
    // Frames running late while the queue is idle and generation takes a small share of the time
    // mean the guest is slow, which a lower level would not cure.
    if (w.bp < p.bp_idle && avg_frame > p.guest_slow * avg_period && cost / generated < p.guest_bound_share * avg_frame) {
        w.guest_bound = true;
        g.guest_bound_windows += 1;
    }
    g.guest_bound = w.guest_bound;

    bool no_fast = false;
    if (g.pending.active) {
        g.pending.windows_since += 1;
        // The first window after a step decides nothing; the second is judged.
        if (g.pending.windows_since < 2) return;
        if (verify_pending(g, w, now, &no_fast)) return;
    }
    if (g.strike && now - g.strike_time > p.strike_expiry_s) g.strike = false;
    dynres_book_age(&g.book, g.level, now, p.cooldown_reset_s, p.cooldown_first_s);

    g.over = !w.guest_bound && (w.bp >= p.bp_full || w.load >= 1.0 - p.budget_margin);
    if (!g.over) {
        not_over(g, w, now);
        return;
    }
    g.over_streak += 1;
    g.up_credit = 0.0;
    if (g.level <= g.floor) decide(g, "over budget at the floor", now);
    else if (now >= g.book.block_until) step_down(g, w, no_fast, now);
}

}  // namespace

void rt_dynres_default_params(RtDynresParams* out) {
    *out = RtDynresParams{0.25, 0.15, 2,  1.0, 0.05, 0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20, 320,
                          300,  2.0,  10, 10,  160,  60,   0.8,  0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

void rt_dynres_init(RtDynresGovernor* g, const RtDynresParams* params, int floor, int ceiling, int start) {
    *g = RtDynresGovernor{};
    if (params) g->p = *params;
    else rt_dynres_default_params(&g->p);
    dynres_limit_range(floor, ceiling, start, &g->floor, &g->ceiling, &g->level);
    g->share = g->p.share_init;
    dynres_book_init(&g->book, g->p.cooldown_first_s, g->p.block_first_s);
    g->hold_until = g->last_change = g->last_down = g->strike_time = kDynresNever;
    g->decision = "start";
    g->decision_time = kDynresNever;
    arm_fast_descent(*g);
}

int rt_dynres_frame(double now, const RtDynresFrameSample* sample) {
    RtDynresGovernor& g = rt_dynres_gov;
    const RtDynresParams& p = g.p;
    // Written as a negated comparison so that a NaN period is turned away too.
    if (g.forced || !sample || !(sample->period_s > 0.0)) return g.level;
    const RtDynresFrameSample& s = *sample;
    if (s.hold || now < g.hold_until) {
        discard_window(g);
        return g.level;
    }
    // Backpressure is taken off first: waiting for the render queue is load to react to, while any
    // other overlong frame is a break whose sample is thrown away.
    if (s.frame_s - std::max(s.backpressure_s, 0.0) > p.gap_factor * s.period_s) {
        rt_dynres_note_transition(now, p.gap_hold_s);
        decide(g, "gap", now);
        return g.level;
    }
    g.sum_period += s.period_s;
    g.sum_frame += s.frame_s;
    g.frames += 1;
    if (s.generated > 0 && s.gen_cost_s >= 0.0) {
        g.generated += s.generated;
        g.sum_cost += s.gen_cost_s;
        g.sum_carried += std::min(s.gen_cost_s, std::max(s.carried_cost_s, 0.0));
    }
    if (s.backpressure_s > 0.0) g.sum_bp += s.backpressure_s;
    if (g.sum_period >= p.window_s - kWindowEps) close_window(g, now);
    return g.level;
}

void rt_dynres_note_transition(double now, double hold_s) {
    RtDynresGovernor& g = rt_dynres_gov;
    // A hold is extended but not shortened, and a negative one counts as 0.
    g.hold_until = std::max(g.hold_until, now + std::max(hold_s, 0.0));
    discard_window(g);
}

void rt_dynres_rearm_fast_descent() {
    if (rt_dynres_gov.p.fast_window_s > 0.0) arm_fast_descent(rt_dynres_gov);
}

int dynres_force(RtDynresGovernor* g, int level) {
    // While forced is set, rt_dynres_frame returns the level without looking at samples.
    dynres_force_level(level, g->floor, g->ceiling, &g->level, &g->forced, &g->decision);
    discard_window(*g);
    return g->level;
}

double rt_dynres_cooldown_left(const RtDynresGovernor* g, int level, double now) {
    return dynres_book_cooldown_left(&g->book, level, now);
}
