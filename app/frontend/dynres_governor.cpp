/*
 * Measures load in windows and picks the level from it. dynres_governor_frame takes one sample per
 * host frame and, once enough guest time is summed, close_window settles an earlier step, then a
 * waiting undo, and then steps down or earns credit for a step up. Down steps happen as a window
 * closes; up steps wait for a later frame with enough idle time. The frame functions work on
 * dynres_gov, while the book, range and share helpers take their state by pointer.
 */
#include "app/frontend/dynres_governor.h"

#include <algorithm>

DynresGovernor dynres_gov{};

namespace {

// Summed periods can fall a hair short of the limit: 30 frames of 1/60 s should close a 0.5 s
// window without needing a 31st.
constexpr double kWindowEps = 1e-9;

void discard_window(DynresGovernor& g) {
    if (g.frames > 0) g.held_windows += 1;
    g.sum_period = g.sum_busy = g.sum_frame = 0.0;
    g.frames = g.late = 0;
    // A negative load cannot count as the first of two high windows, so windows on either side of
    // a break are not paired.
    g.prev_load = -1.0;
    g.up_credit = 0.0;
    g.up_ready = false;
    g.pending.active = false;
}

// Keeps just the pointer, so text must outlive the governor; the callers pass literals.
void decide(DynresGovernor& g, const char* text, double now) {
    g.decision = text;
    g.decision_time = now;
}

void record_up(DynresGovernor& g, int to, double now) {
    // Built before g.level changes, because it needs the level being left.
    g.pending = DynresPendingStep{true, g.level, to, 0, true, g.last_load,
                                  dynres_predicted_load(g.last_load, g.level, to, g.share)};
    g.level = to;
    g.book.up_time[to] = now;
    g.last_change = now;
    g.last_change_up = true;
    g.up_credit = 0.0;
    g.up_ready = false;
    g.prev_load = -1.0;
    g.ups += 1;
}

// Step down from the current level to the first level predicted to fit the target load.
void step_down(DynresGovernor& g, double load, int late, double now) {
    const DynresGovernorParams& p = g.p;
    int to = g.floor;
    // Takes the highest level that fits, skipping several if needed. From level 4 with share 0.6,
    // load 1.0 predicts 0.7375 at level 3 and stops there; load 1.2 predicts 0.885 at 3 and 0.66
    // at 2, so it goes to 2.
    for (int l = g.level - 1; l >= g.floor; --l)
        if (dynres_predicted_load(load, g.level, l, g.share) <= p.target_load) {
            to = l;
            break;
        }
    if (dynres_book_leave(&g.book, g.level, now, p.relapse_s, p.cooldown_max_s)) g.relapses += 1;
    g.pending = DynresPendingStep{true, g.level, to, 0, false, load, dynres_predicted_load(load, g.level, to, g.share)};
    g.level = to;
    g.last_down = g.last_change = now;
    g.last_change_up = false;
    g.up_credit = 0.0;
    g.prev_load = -1.0;
    g.downs += 1;
    decide(g, late < p.late_override ? "busy for two windows" : "busy with late frames", now);
}

// Checks a pending step on the second window after it. Answers false while the step still only
// counts (the first window after it).
bool verify_pending(DynresGovernor& g, double load, double now) {
    DynresPendingStep& s = g.pending;
    s.windows_since += 1;
    // The first window is not judged: after an up step it still holds frames summed at the old
    // level.
    if (s.windows_since < 2) return false;
    s.active = false;
    const DynresGovernorParams& p = g.p;
    const double d = s.load_before - s.predicted;
    // With load 1.0 before and 0.7375 predicted, the load must drop by at least 0.3 x 0.2625 =
    // 0.079. At 0.95 the step has failed: down steps are blocked, an undo is scheduled and the
    // share learns nothing.
    if (!s.up && d > 0.0 && s.load_before - load < p.min_achieved * d) {
        dynres_book_block_down(&g.book, now, p.block_first_s, p.block_max_s, p.block_fresh_s);
        g.undo_level = s.from;
        g.undo_time = now + p.undo_delay_s;
        decide(g, "down step did not lower the load (not resolution-bound)", now);
        return true;
    }
    dynres_learn_share(&g.share, p.share_rate, load, s.load_before, s.from, s.to);
    return true;
}

void up_side(DynresGovernor& g, double load, int late, double window_s, double now) {
    const DynresGovernorParams& p = g.p;
    // Also keeps level + 1 within the book's arrays below.
    if (g.level >= g.ceiling) {
        g.up_credit = 0.0;
        g.up_ready = false;
        return;
    }
    // Credit must be earned without a break: at the defaults, six 0.5 s windows in a row with no
    // late frame and a fitting prediction.
    if (late > 0) g.up_credit = 0.0;
    else if (dynres_predicted_load(load, g.level, g.level + 1, g.share) <= p.up_max_predicted) g.up_credit += window_s;
    else g.up_credit = 0.0;
    const double wait = g.last_change_up ? p.up_wait_after_up_s : p.up_wait_after_down_s;
    g.up_ready = g.up_credit >= p.up_credit_s - kWindowEps && now - g.last_change >= wait &&
                 now >= g.book.blocked_until[g.level + 1];
}

void close_window(DynresGovernor& g, double now) {
    const DynresGovernorParams& p = g.p;
    const double load = g.sum_busy / g.sum_period;
    const int late = g.late;
    const double window_s = g.sum_period;
    g.last_load = load;
    g.last_late = late;
    g.last_fps = g.sum_frame > 0.0 ? double(g.frames) / g.sum_frame : 0.0;
    g.window_closed = true;
    g.windows += 1;
    g.sum_period = g.sum_busy = g.sum_frame = 0.0;
    g.frames = g.late = 0;

    if (g.pending.active && !verify_pending(g, load, now)) {
        g.prev_load = load;
        return;
    }
    if (g.undo_level > 0) {
        // While an undo waits, no other step is considered.
        if (now < g.undo_time) {
            g.prev_load = load;
            return;
        }
        const int to = std::clamp(g.undo_level, g.floor, g.ceiling);
        g.undo_level = 0;
        if (to != g.level) {
            g.level = to;
            g.undos += 1;
            g.last_change = now;
            // An undo counts as an up step for the waiting time, but it is neither checked as a
            // pending step nor entered in the book, so leaving the level again is no relapse.
            g.last_change_up = true;
            decide(g, "undo", now);
        }
        g.prev_load = -1.0;
        return;
    }
    dynres_book_age(&g.book, g.level, now, p.cooldown_reset_s, p.cooldown_first_s);
    const bool busy = load >= p.busy_load && late >= p.busy_late;
    const bool high_twice = load > p.high_load && g.prev_load > p.high_load;
    if (!busy && !high_twice) {
        up_side(g, load, late, window_s, now);
        g.prev_load = load;
        return;
    }
    g.up_credit = 0.0;
    g.up_ready = false;
    g.prev_load = load;
    // Many late frames override the spacing between down steps, but not the block set by a useless
    // one.
    if (g.level > g.floor && now >= g.book.block_until &&
        (now - g.last_down >= p.down_interval_s || late >= p.late_override))
        step_down(g, load, late, now);
}

}  // namespace

// The values are positional and must keep the field order of DynresGovernorParams.
void dynres_governor_default_params(DynresGovernorParams* out) {
    *out = DynresGovernorParams{0.5, 1.1,  4.0, 1.0,  0.9,  2,   0.92, 0.8, 2.0, 6,  0.3, 1.0, 30,
                                480, 300,  0.75, 3.0, 3.0, 5.0, 10,  10,  160, 60, 0.6, 0.3, 0.004};
}

void dynres_governor_init(DynresGovernor* g, const DynresGovernorParams* params, int floor, int ceiling, int start) {
    *g = DynresGovernor{};
    if (params) g->p = *params;
    else dynres_governor_default_params(&g->p);
    dynres_limit_range(floor, ceiling, start, &g->floor, &g->ceiling, &g->level);
    g->share = g->p.share_init;
    g->switch_cost_s = g->p.switch_cost_init_s;
    dynres_book_init(&g->book, g->p.cooldown_first_s, g->p.block_first_s);
    g->prev_load = -1.0;
    // A time far in the past makes the first waits count as already served.
    g->hold_until = g->last_change = g->last_down = g->undo_time = kDynresNever;
    g->decision = "start";
    g->decision_time = kDynresNever;
}

int dynres_governor_frame(double now, const DynresFrameSample* sample) {
    DynresGovernor& g = dynres_gov;
    const DynresGovernorParams& p = g.p;
    // Written as a negated comparison so that a NaN period is turned away too.
    if (g.forced || !sample || !(sample->period_s > 0.0)) return g.level;
    const DynresFrameSample& s = *sample;
    if (s.hold || now < g.hold_until) {
        discard_window(g);
        return g.level;
    }
    // A frame this long, over about 67 ms at 60 Hz, is treated as an interruption and not as load.
    if (s.frame_s > p.gap_factor * s.period_s) {
        dynres_governor_note_transition(now, p.gap_hold_s);
        decide(g, "gap", now);
        return g.level;
    }
    const double busy = std::max(s.busy_s, 0.0);
    // The switch has to fit in this frame's idle time: with a 16.7 ms period, 6 ms busy and a 4 ms
    // cost, 10.7 ms are free and the step goes ahead. Otherwise up_ready stays set for a later
    // frame.
    if (g.up_ready && s.period_s - busy >= g.switch_cost_s && g.level < g.ceiling) {
        record_up(g, g.level + 1, now);
        decide(g, "headroom", now);
        return g.level;
    }
    g.sum_period += s.period_s;
    g.sum_busy += busy;
    g.sum_frame += s.frame_s;
    g.frames += 1;
    if (s.frame_s > p.late_factor * s.period_s) g.late += 1;
    if (g.sum_period >= p.window_s - kWindowEps) close_window(g, now);
    return g.level;
}

void dynres_governor_note_transition(double now, double hold_s) {
    DynresGovernor& g = dynres_gov;
    // A shorter hold cannot cut a longer one short.
    g.hold_until = std::max(g.hold_until, now + std::max(hold_s, 0.0));
    discard_window(g);
}

int dynres_force_legacy(DynresGovernor* g, int level) {
    if (dynres_force_level(level, g->floor, g->ceiling, &g->level, &g->forced, &g->decision)) g->undo_level = 0;
    discard_window(*g);
    return g->level;
}

double dynres_governor_cooldown_left(const DynresGovernor* g, int level, double now) {
    return dynres_book_cooldown_left(&g->book, level, now);
}

double dynres_governor_down_block_left(const DynresGovernor* g, double now) {
    return std::max(0.0, g->book.block_until - now);
}

double dynres_cost_smooth(DynresGovernor* g, double seconds) {
    const double old = g->switch_cost_s;
    // From 4 ms, a 10 ms switch moves the cost to 5.8 ms.
    if (seconds > 0.0) g->switch_cost_s += 0.3 * (seconds - g->switch_cost_s);
    return old;
}

void dynres_limit_range(int floor, int ceiling, int start, int32_t* out_floor, int32_t* out_ceiling, int32_t* level) {
    *out_ceiling = std::clamp(ceiling, 1, kDynresMaxLevel);
    *out_floor = std::min(std::max(floor, 1), *out_ceiling);
    *level = std::clamp(start, *out_floor, *out_ceiling);
}

bool dynres_force_level(int level, int floor, int ceiling, int32_t* current, int32_t* forced, const char** decision) {
    if (level < 1) {
        *forced = 0;
        *decision = "force released";
        return false;
    }
    *current = *forced = std::clamp(level, floor, ceiling);
    *decision = "forced";
    return true;
}

double dynres_predicted_load(double load, int from, int to, double share) {
    // share is the part of the load that follows the pixel count: load 0.5 from level 2 to 3 with
    // share 0.6 gives 0.5 x (2.25 x 0.6 + 0.4) = 0.875.
    const double ratio = double(to) * double(to) / (double(from) * double(from));
    return load * (ratio * share + (1.0 - share));
}

void dynres_book_init(DynresLevelBook* b, double first_cooldown, double first_block) {
    for (int l = 0; l <= kDynresMaxLevel; ++l) {
        b->up_time[l] = kDynresNever;
        b->blocked_until[l] = kDynresNever;
        b->cooldown[l] = first_cooldown;
    }
    b->block_until = b->last_failed_down = kDynresNever;
    b->block_len = first_block;
}

void dynres_book_block_down(DynresLevelBook* b, double now, double first, double longest, double fresh_after) {
    // Failures close together block for 30, 60, 120 s and so on at the defaults; a long enough
    // quiet spell starts again at 30.
    if (now - b->last_failed_down > fresh_after) b->block_len = first;
    b->block_until = now + b->block_len;
    b->block_len = std::min(b->block_len * 2.0, longest);
    b->last_failed_down = now;
}

bool dynres_book_leave(DynresLevelBook* b, int level, double now, double relapse_s, double longest) {
    if (level < 0 || level > kDynresMaxLevel) return false;
    // Entered at 100 s and left at 108 s, a level is barred until 118 s at the defaults, and its
    // next cooldown is 20 s.
    const bool relapse = now - b->up_time[level] <= relapse_s;
    if (relapse) {
        b->blocked_until[level] = now + b->cooldown[level];
        b->cooldown[level] = std::min(b->cooldown[level] * 2.0, longest);
    }
    b->up_time[level] = kDynresNever;
    return relapse;
}

void dynres_book_age(DynresLevelBook* b, int level, double now, double reset_age, double first) {
    // A level with no recorded up step passes the age test too, as kDynresNever lies far in the
    // past.
    if (level < 0 || level > kDynresMaxLevel || now - b->up_time[level] <= reset_age) return;
    b->cooldown[level] = first;
    b->up_time[level] = kDynresNever;
}

double dynres_book_cooldown_left(const DynresLevelBook* b, int level, double now) {
    if (level < 0 || level > kDynresMaxLevel) return 0.0;
    return std::max(0.0, b->blocked_until[level] - now);
}

void dynres_learn_share(double* share, double rate, double load, double before, int from, int to) {
    if (!(before > 0.05) || from == to) return;
    // Solves the prediction formula for the share. Going from 4 to 3 with load 1.0 falling to 0.8
    // gives -0.2 / -0.4375 = 0.457, so at rate 0.3 a share of 0.6 moves to 0.557.
    const double r = std::clamp((load / before - 1.0) / (double(to) * to / (double(from) * from) - 1.0), 0.1, 0.95);
    *share += rate * (r - *share);
}
