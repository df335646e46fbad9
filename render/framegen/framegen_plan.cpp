// Frame generation planning and pacing arithmetic and its small stateful records.
#include "render/framegen/framegen_plan.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"

uint64_t (*framegen_clock_ns)() = monotonic_ns;

FramegenBackoff framegen_backoff;
FramegenWindow framegen_window;
FramegenCadence framegen_cadence;
FramegenLateCheck framegen_late;

void framegen_plan_reset() {
    framegen_backoff_init(&framegen_backoff, kFramegenBackoffBase, kFramegenBackoffMax, kFramegenBackoffWindow);
    framegen_window_init(&framegen_window, kFramegenWindowBaseHold, kFramegenWindowMaxHold);
    framegen_cadence_init(&framegen_cadence, kFramegenCadenceStart, kFramegenCadencePeriod);
    framegen_late.expected.set(0.0);
    framegen_late.started.set(0);
}

// Finds the smallest count that covers the frame time to within 1.5 percent. A frame of 1/59.94 s
// on a 60 Hz display lasts 1.001 refreshes and gives 1, where an exact test would give 2; twice
// that time at 120 Hz gives 4. Unusable input gives 0, and 64 is the ceiling.
int framegen_presents_per_frame(double frame_time, double refresh) {
    if (frame_time <= 0.0 || refresh <= 0.0) return 0;
    const double refreshes = frame_time * refresh;
    for (int n = 1; n <= 63; n++)
        if (double(n) / refreshes >= 0.985) return n;
    return 64;
}

double framegen_present_rate(double frame_time, double refresh) {
    if (frame_time <= 0.0 || refresh <= 0.0) return refresh;
    return double(framegen_presents_per_frame(frame_time, refresh)) / frame_time;
}

double framegen_frame_interval(double frame_time, double rate, int presents) {
    if (rate > 0.0) return 1.0 / rate;
    if (frame_time > 0.0 && presents > 0) return frame_time / double(presents + 1);
    return std::max(frame_time, 0.0);
}

int framegen_slots_in_budget(double frame_time, double rate, double real_cost, double slot_cost, double share,
                             int ceiling) {
    if (frame_time <= 0.0 || rate <= 0.0 || ceiling <= 0) return 0;
    // Rounded presents per real frame, one of which is the real frame itself. At 1/30 s and 120
    // per second g is 4, so 3 slots are open. With a share of 0.85 and a real cost of 8 ms, 20.3
    // ms remain, and a slot cost of 9 ms cuts the answer to 2.
    const double g = std::floor(rate * frame_time + 0.5);
    if (!(g > 1.0)) return 0;
    const int slots = g - 1.0 < double(ceiling) ? int(g - 1.0) : ceiling;
    const double budget = frame_time * share - std::max(real_cost, 0.0);
    if (!(budget > 0.0)) return 0;
    // With no known cost at most one frame is tried, and only if a third of the share is still
    // free.
    if (slot_cost <= 0.0) return budget >= frame_time * share / 3.0 ? 1 : 0;
    const double h = std::floor(budget / slot_cost);
    if (!(h > 0.0)) return 0;
    return h < double(slots) ? int(h) : slots;
}

uint64_t framegen_next_deadline(uint64_t previous_ns, uint64_t now_ns, uint64_t interval_ns) {
    // Lateness under half an interval keeps the old time grid; otherwise the grid restarts at now.
    // With an interval of 8, a deadline of 100 met at 103 gives 108, but met at 105 gives 113. A
    // previous deadline of 0 or one still ahead also restarts it.
    if (previous_ns != 0 && previous_ns <= now_ns && now_ns - previous_ns < interval_ns / 2)
        return previous_ns + interval_ns;
    return now_ns + interval_ns;
}

double framegen_phase(uint64_t elapsed_ns, uint64_t interval_ns, uint64_t frame_time_ns) {
    if (frame_time_ns == 0) return 0.0;
    // The position is taken one interval ahead of the elapsed time. A result of 0 tells the caller
    // that no in-between position is left before the real frame.
    const double x = double(elapsed_ns + interval_ns) / double(frame_time_ns);
    return x < 0.985 ? x : 0.0;
}

void framegen_backoff_init(FramegenBackoff* b, double base, double max, double window) {
    b->until.set(-1e30);
    b->hold.set(0.0);
    b->last_end.set(-1e30);
    b->base.set(base);
    b->max.set(max);
    b->window.set(window);
    b->trips.set(0);
    b->last_reason.set(nullptr);
}

double framegen_backoff_arm(FramegenBackoff* b, double now, const char* reason) {
    b->trips.set(b->trips.get() + 1);
    b->last_reason.set(reason);
    // A trip during a running hold-off is counted but does not lengthen it.
    if (now < b->until.get()) return b->until.get();
    const double hold = b->hold.get();
    // A trip soon after the last hold-off ended doubles it up to the maximum: base 0.5 and maximum
    // 8 give 0.5, 1, 2, 4, 8. After a quiet window it starts from the base again.
    const double next = hold > 0.0 && now - b->last_end.get() <= b->window.get() ? std::min(2.0 * hold, b->max.get())
                                                                                  : b->base.get();
    b->hold.set(next);
    b->until.set(now + next);
    b->last_end.set(now + next);
    return next;
}

bool framegen_over_threshold(const FramegenBackoff* b, double now) { return now >= b->until.get(); }

void framegen_window_init(FramegenWindow* w, double base_hold, double max_hold) {
    w->average.set(0.0);
    w->samples.set(0);
    w->cold.set(0);
    w->probes.set(0);
    w->skip.set(0);
    w->probe_pending.set(0);
    w->over_since.set(-1.0);
    w->probe_start.set(0.0);
    w->hold.set(base_hold);
    w->base_hold.set(base_hold);
    w->max_hold.set(max_hold);
    w->clamp.set(0);
}

// Takes the larger of the two counts, so overlapping requests do not add up.
void framegen_window_note(FramegenWindow* w, int n) { w->skip.set(std::max(w->skip.get(), n)); }

void framegen_cooldown_step(FramegenWindow* w, double sample, double budget) {
    // The negated test also drops NaN samples.
    if (!(sample > 0.0)) return;
    if (w->skip.get() > 0) {
        w->skip.set(w->skip.get() - 1);
        w->cold.set(w->cold.get() + 1);
        return;
    }
    w->samples.set(w->samples.get() + 1);
    double used;
    if (w->probe_pending.get()) {
        // A probe's sample replaces the average outright, so a stale high cost cannot linger. If
        // it is still over budget, the wait before the next probe doubles.
        w->average.set(sample);
        w->probe_pending.set(0);
        w->hold.set(budget > 0.0 && sample > budget ? std::min(2.0 * w->hold.get(), w->max_hold.get())
                                                    : w->base_hold.get());
        used = sample;
    } else {
        const double average = w->average.get();
        if (average > 0.0) {
            if (w->clamp.get()) sample = std::min(sample, 4.0 * average);
            // An average of 4 and a sample of 9 give 5, so one slow frame moves the estimate by a
            // fifth of the difference.
            used = 0.2 * sample + 0.8 * average;
        } else {
            used = sample;
        }
        w->average.set(used);
    }
    if (budget <= 0.0 || budget >= used) w->over_since.set(-1.0);
}

double framegen_rate_limit(FramegenWindow* w, double now, double budget) {
    const double average = w->average.get();
    if (!(average > 0.0)) return 0.0;
    if (w->probe_pending.get()) {
        // While a probe waits for its sample the old average stands; after a full hold without one
        // the probe is given up and the over-budget time starts anew.
        if (now - w->probe_start.get() < w->hold.get()) return average;
        w->probe_pending.set(0);
        w->over_since.set(now);
    }
    if (budget > 0.0 && average > budget) {
        if (w->over_since.get() < 0.0) {
            w->over_since.set(now);
            return average;
        }
        if (now - w->over_since.get() >= w->hold.get()) {
            w->over_since.set(now);
            w->probe_start.set(now);
            w->probe_pending.set(1);
            w->probes.set(w->probes.get() + 1);
            // Zero means cost unknown, which lets framegen_slots_in_budget try a single frame and
            // so obtain a fresh sample.
            return 0.0;
        }
        return average;
    }
    w->over_since.set(-1.0);
    return average;
}

void framegen_cadence_init(FramegenCadence* c, int n, double period) {
    c->index.set(n);
    c->end.set(n);
    c->next.set(-1e30);
    c->period.set(period);
}

void framegen_cadence_limit(FramegenCadence* c, int n, double now) {
    if (n <= 0) return;
    // The ceiling falls to one below the limit but not below 1: 15 limited with n = 3 becomes 2.
    // Setting next to now delays the first step back up by a full period.
    const int lim = std::max(n, 2);
    if (c->index.get() >= lim) c->index.set(lim - 1);
    c->next.set(now);
}

int framegen_cadence_advance(FramegenCadence* c, double now) {
    while (c->index.get() < c->end.get() && now - c->next.get() >= c->period.get()) {
        c->index.set(c->index.get() + 1);
        // The first step from the unset time anchors the grid at now; later steps move by whole
        // periods, so a long gap is caught up in one call.
        c->next.set(c->next.get() < -1e29 ? now : c->next.get() + c->period.get());
    }
    return c->index.get();
}

bool framegen_late_check(FramegenLateCheck* r, double now, double period, double tolerance) {
    if (period <= 0.0) return false;
    if (!r->started.get()) {
        r->started.set(1);
        r->expected.set(now + period);
        return false;
    }
    const double expected = r->expected.get();
    if (now > expected + tolerance) {
        r->expected.set(now + period);
        return true;
    }
    // On-time calls advance by a fixed period, so jitter does not build up; a call more than a
    // period early restarts the grid.
    r->expected.set(now < expected - period ? now + period : expected + period);
    return false;
}
