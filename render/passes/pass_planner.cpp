/*
 * Turns the present cadence and measured costs into a short list of pass positions for a guest
 * frame, then runs those passes on request. Control enters at frame_pass_service, goes through
 * frame_pass_plan to pass_plan, and returns as 16.16 positions handed one by one to
 * frame_pass_run. Costs flow the other way: pass_note_cost and pass_note_present_time add ticks to
 * the shared pl, and the next pass_plan takes those sums as its credit and clears them. The
 * estimator in pl gives no price until three samples are in, so planning starts with at most one
 * pass per plan.
 */
#include "render/passes/pass_planner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "render/threaded/gl_threaded.h"
#include "render/passes/pass_generations.h"
#include "render/present/present_interp.h"
#include "render/present/present_log.h"
#include "render/passes/render_pass_diag.h"
#include "render/passes/render_pass_gl.h"
#include "render/mod_services.h"
#include "runtime/core/host_frame.h"

void (*pass_cadence_read)(PassCadence* out) = pass_cadence_read_default;

namespace {

struct Planner {
    PassCostEstimator estimator;
    // Sums of ticks since the last pass_plan, which reads them and sets them back to 0.
    double present_ticks, prior_pass_ticks, idle_ticks;
    uint64_t cadence_runs_seen;
    PassPlanStats stats;
    uint64_t cost_notes, rewarms;
    int32_t budget_percent;   // -1: not read yet
    // Last refusal state that frame_pass_service saw, so the blend mode is set only when that
    // state changes.
    int32_t refused_latch;
};
Planner pl{{}, 0, 0, 0, 0, {}, 0, 0, -1, 0};

void sync(const char* reason) {
    if (gl_render_thread_on() && gl_ring_queuing()) gl_sync(reason);
}

// Dropping all samples keeps costs measured at one capture size from pricing passes at another.
void estimator_clear(PassCostEstimator* e, int32_t w, int32_t h) {
    *e = PassCostEstimator{};
    e->capture_w = w, e->capture_h = h;
}

double ms(double ticks) { return ticks * 1000.0 / double(perf_frequency()); }

// Rounds to the nearest 1/65536, so 0.5 gives 32768. The clamp keeps a pass off 0, which is the
// base image's position, and off 65536, which is the next frame.
uint32_t to_q16(double f) {
    const double v = std::floor(f * 65536.0 + 0.5);
    return uint32_t(std::clamp(v, 1.0, 65535.0));
}

}  // namespace

void pass_cadence_read_default(PassCadence* out) {
    // Temporal interpolation reports its capture size and cadence runs; it does not hand out its
    // frame times, so the time base stays 0 and nothing is planned until it does.
    InterpStats st{};
    interp_stats(&st);
    *out = PassCadence{};
    out->capture_w = st.capture_w;
    out->capture_h = st.capture_h;
    out->cadence_runs = st.cadence_runs;
    out->present_cost_average = st.present_cost_average;
}

uint32_t pass_budget_percent() {
    if (pl.budget_percent < 0) {
        const std::string v = env_string("PSX_RENDER_PASS_BUDGET");
        char* end = nullptr;
        const long n = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
        // The end check refuses trailing text: "50" is taken, while "50x", "4" and "101" give 80.
        pl.budget_percent = !v.empty() && end && *end == '\0' && n >= 5 && n <= 100 ? int32_t(n) : 80;
    }
    return uint32_t(pl.budget_percent);
}

// The credit is spare time plus what the earlier passes used, scaled by the fraction and never
// longer than the span: spare 2, prior 4, span 16 and fraction 0.8 give 4.8. The negated
// comparisons also turn a NaN into 0.
double pass_budget_ticks(double spare, double prior, double span, double fraction) {
    if (!(span > 0) || !(fraction > 0)) return 0;
    return std::min(span, (std::max(spare, 0.0) + std::max(prior, 0.0)) * std::min(1.0, fraction));
}

uint32_t pass_plan_positions(const PassPlanInput& in, uint32_t* positions, uint32_t* candidates) {
    if (candidates) *candidates = 0;
    // A step that is not positive and finite would keep the loops below from advancing, so such
    // input plans nothing.
    if (in.max == 0 || !(in.span > 0) || !std::isfinite(in.span) || !(in.step > 0) || !std::isfinite(in.step) ||
        !std::isfinite(in.first) || !std::isfinite(in.base))
        return 0;
    double t = in.first;
    // Moves the first due time strictly past the base while keeping its phase: first 1, step 4 and
    // base 10 skip three steps to 13. A present exactly on the base moves on one step, since the
    // base image serves it.
    if (t <= in.base) t += (std::floor((in.base - t) / in.step) + 1) * in.step;
    if (t >= in.base + in.span) return 0;
    double kept[64];
    uint32_t n_kept = 0;
    for (; t < in.base + in.span && n_kept < 64; t += in.step) {
        const double f = (t - in.base) / in.span;
        if (f >= 1) break;
        // Presents within the first 1/64 of the span get no pass of their own, being so close to
        // the base image.
        if (f < 1.0 / 64) continue;
        kept[n_kept++] = f;
    }
    if (candidates) *candidates = n_kept;
    if (n_kept == 0) return 0;
    uint32_t n = std::min<uint32_t>({n_kept, in.max, uint32_t(PASS_PLAN_MAX)});
    if (in.budget >= 0) {
        // An unknown cost (0) with some credit allows a single pass, which is how the first
        // samples are gathered. A negative budget skips this limit altogether.
        const double allowed = in.cost > 0 ? std::floor(in.budget / in.cost) : in.budget > 0 ? 1 : 0;
        if (allowed < n) n = uint32_t(allowed);
    }
    if (n == 0) return 0;
    if (n == n_kept) {
        for (uint32_t i = 0; i < n; ++i) positions[i] = to_q16(kept[i]);
        return n;
    }
    uint32_t written = 0;
    int64_t previous = -1;
    for (uint32_t k = 0; k < n; ++k) {
        // Takes the middle of n equal shares of the candidates, so a short budget still spreads
        // over the frame: 2 out of 5 gives 1.25 and 3.75, hence indexes 1 and 3.
        int64_t index = int64_t(std::floor((k + 0.5) * n_kept / n));
        index = std::min<int64_t>(index, n_kept - 1);
        if (index == previous) continue;
        previous = index;
        positions[written++] = to_q16(kept[index]);
    }
    return written;
}

void pass_cost_sample(PassCostEstimator* e, double ticks, int skip) {
    if (!(ticks >= 0)) return;
    // A flagged sample is left out, but at most eight in a row; the ninth counts, so constant
    // flagging cannot keep the estimator empty.
    if (skip && e->skipped < 8) {
        e->skipped++;
        return;
    }
    e->skipped = 0;
    e->plans_since_sample = 0;
    if (e->samples < 3) {
        e->first[e->samples++] = ticks;
        if (e->samples < 3) return;
        // The median of the first three keeps one outlier from setting the price: 9, 4 and 5 give
        // 5.
        double s[3] = {e->first[0], e->first[1], e->first[2]};
        std::sort(s, s + 3);
        e->estimate = s[1];
        if (e->remembered > 0) {
            // Judges a finished probe. If the price fell by at least a quarter, probing returns to
            // its normal pace; otherwise the wait grows through 60, 120, 240 and 480 to 960 plans
            // and stays there.
            if (e->remembered * 0.75 >= e->estimate) e->backoff = 0;
            else e->backoff = e->backoff == 0 ? 60 : 2 * std::min<uint32_t>(e->backoff, 480);
            e->remembered = 0;
        }
        return;
    }
    e->estimate = e->estimate == 0 ? ticks : 0.75 * e->estimate + 0.25 * ticks;
}

double pass_cost_estimate(const PassCostEstimator* e) { return e->samples >= 3 ? e->estimate : 0; }

// Counts plans made since the last recorded sample. When the wait is over (30 plans without
// backoff) it empties the sample set but keeps the old price in remembered, so pass_cost_sample
// can compare the two after three new samples.
int32_t pass_cost_probe_due(PassCostEstimator* e) {
    if (e->samples < 3) return 0;
    e->plans_since_sample++;
    if (e->plans_since_sample < (e->backoff == 0 ? 30u : e->backoff)) return 0;
    e->remembered = e->estimate;
    e->samples = 0;
    e->skipped = 0;
    e->plans_since_sample = 0;
    return 1;
}

double present_cost_average(double old, double sample) {
    if (!(sample >= 0)) return old;
    return old > 0 ? 0.75 * old + 0.25 * sample : sample;
}

void pass_note_cost(uint64_t ticks) {
    PassCadence c{};
    pass_cadence_read(&c);
    PassCostEstimator& e = pl.estimator;
    if (c.capture_w != e.capture_w || c.capture_h != e.capture_h) estimator_clear(&e, c.capture_w, c.capture_h);
    // A pass that created textures is flagged for skipping, as its time includes set-up that later
    // passes do not repeat.
    pass_cost_sample(&e, double(ticks), render_pass_gl_textures_created_since_begin());
    pl.prior_pass_ticks += double(ticks);
    present_timing_add_pass(ticks);
    pl.cost_notes++;
}
uint64_t pass_cost_notes() { return pl.cost_notes; }

void pass_note_present_time(uint64_t ticks) { pl.present_ticks += double(ticks); }

uint32_t pass_plan(uint32_t frames, uint32_t offset, uint32_t* positions, uint32_t capacity, uint32_t* wanted) {
    sync("pass_plan");
    if (wanted) *wanted = 0;
    const double present = pl.present_ticks, prior = pl.prior_pass_ticks, idle = pl.idle_ticks;
    // Cleared before any early return, so a plan that is refused still uses up its interval and
    // old ticks never pile up into a later credit.
    pl.present_ticks = pl.prior_pass_ticks = pl.idle_ticks = 0;
    PassCadence c{};
    pass_cadence_read(&c);
    const uint64_t runs = c.cadence_runs - pl.cadence_runs_seen;
    pl.cadence_runs_seen = c.cadence_runs;
    if (capacity == 0 || positions == nullptr || render_pass_gl_ops.unavailable(0) != 0 || runs == 0 ||
        !(c.period > 0) || !(c.frame_end > 0) || !(c.guest_rate > 0))
        return 0;
    const double area = double(c.capture_w) * c.capture_h;
    // Each image takes 4 bytes per pixel in each of 3 slots, all within 2^28 bytes. 1920x1080
    // gives 10 images, and one of them is the base image, leaving 9 passes.
    double cap = area > 0 ? std::floor(double(1 << 28) / (area * 4 * 3)) : 17;
    if (cap > 16) cap = 17;
    if (cap <= 1) return 0;
    const double frame_period = double(perf_frequency()) / c.guest_rate;
    const PassCostEstimator& e = pl.estimator;
    const bool same_size = e.capture_w == c.capture_w && e.capture_h == c.capture_h;
    const double reserve = 2 * c.present_cost_average;
    const double spare = std::max(present + idle - reserve, 0.0);
    PassPlanInput in{};
    in.first = c.next_due;
    in.step = c.period;
    in.base = c.frame_end + offset * frame_period;
    in.span = frames * frame_period;
    // After a size change the old price does not apply; cost 0 limits the plan to one pass until
    // the estimator has been refilled at the new size.
    in.cost = same_size ? pass_cost_estimate(&e) : 0;
    in.budget = pass_budget_ticks(spare, prior, in.span, pass_budget_percent() / 100.0);
    in.max = std::min<uint32_t>(capacity, uint32_t(cap) - 1);
    uint32_t candidates = 0;
    uint32_t n = pass_plan_positions(in, positions, &candidates);
    // A probe plans again at cost 0, which lets one pass through even where the old price allowed
    // none. Without it, a price above the budget would stop all passes and so never be measured
    // again.
    if (candidates > 0 && same_size && pass_cost_probe_due(&pl.estimator)) {
        pl.rewarms++;
        in.cost = 0;
        n = pass_plan_positions(in, positions, &candidates);
    }
    PassPlanStats& s = pl.stats;
    s.plans++;
    s.frame = cur_frame;
    s.present_ms = ms(present);
    s.prior_pass_ms = ms(prior);
    s.idle_ms = ms(idle);
    s.present_reserve_ms = ms(reserve);
    s.spare_ms = ms(spare);
    s.frame_ms = ms(in.span);
    s.cost_ms = ms(in.cost);
    s.budget_ms = ms(in.budget);
    s.wanted = candidates;
    s.planned = n;
    if (candidates > 0 && n == 0 && !(in.budget > 0)) s.zero_credit_refusals++;
    if (wanted) *wanted = candidates;
    return n;
}

uint32_t frame_pass_plan(uint32_t frames, uint32_t offset, uint32_t* positions, uint32_t capacity) {
    // Runs before the argument checks, so a refused call also clears the previous plan's state.
    render_pass_new_plan_clear();
    if (frames < 1 || frames > 8 || offset > 8 || positions == nullptr || capacity == 0 ||
        render_pass_availability(0) != 0)
        return 0;
    uint32_t wanted = 0;
    const uint32_t n = pass_plan(frames, offset, positions, capacity, &wanted);
    render_pass_plan_note(wanted, n);
    if (n == 0) return 0;
    render_pass_plan_opened(int32_t(frames));
    return n;
}

int32_t frame_pass_service(CpuContext* cpu, const FramePassServiceRequest* request, RenderPassCallback callback,
                           void* data) {
    const int32_t code = render_pass_availability(0);
    const int32_t refused = code == 2 || code == 3;
    // Comes before the request is checked, so the blend mode follows availability even when the
    // request itself is turned down.
    if (refused != pl.refused_latch) {
        pl.refused_latch = refused;
        render_mod.set_interpolation_blend(refused ? 1 : 2);
    }
    if (request == nullptr || cpu == nullptr || callback == nullptr || request->size < 20 || request->frames == 0 ||
        request->w == 0 || request->h == 0)
        return 0;
    uint32_t positions[PASS_PLAN_MAX];
    const uint32_t n = frame_pass_plan(request->frames, request->offset, positions, PASS_PLAN_MAX);
    int32_t done = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const RenderPassRequest pass{16, positions[i], request->x, request->y, request->w, request->h};
        done += frame_pass_run(cpu, &pass, callback, data) ? 1 : 0;
    }
    return done;
}

int32_t frame_pass_interpolation_enable(const char* package_id, const char* feature_id, const char* option,
                                        int32_t flip_shown) {
    uint32_t rate = 0;
    char text[17] = {};
    if (package_id && feature_id && option && render_mod.option_get(package_id, feature_id, option, text, 17) &&
        std::string(text) != "display") {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        if (text[0] != '\0' && end && *end == '\0' && v <= 0xFFFFFFFFul) rate = uint32_t(v);
    }
    // Matches the blend mode 2 set below. A latch left at 1 would hide a refusal that still lasts,
    // and frame_pass_service would not switch to mode 1.
    pl.refused_latch = 0;
    // The steps stop at the first failure and return 0; the ones already done are not undone.
    if (!render_mod.set_interpolation_source(1)) return 0;
    if (!pass_set_flip_shown_checked(flip_shown)) return 0;
    if (!render_mod.set_interpolation_blend(2)) return 0;
    return render_mod.set_interpolation_rate(rate) ? 1 : 0;
}

void pass_plan_stats(PassPlanStats* out) { *out = pl.stats; }
uint64_t pass_cost_us() { return uint64_t(pass_cost_estimate(&pl.estimator) * 1e6 / double(perf_frequency())); }
uint64_t pass_cost_rewarms() { return pl.rewarms; }

void pass_planner_reset() {
    pl = Planner{{}, 0, 0, 0, 0, {}, 0, 0, -1, 0};
    PassCadence c{};
    pass_cadence_read(&c);
    // Runs from before the reset must not count as new, so pass_plan returns 0 until the cadence
    // has run again.
    pl.cadence_runs_seen = c.cadence_runs;
}
