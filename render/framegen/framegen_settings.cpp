// Frame generation's switches, rates, hold-offs, view capture and published values.
#include "render/framegen/framegen_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/env.h"
#include "render/framegen/framegen_frame_ops.h"
#include "render/framegen/framegen_reproject.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_ready.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/gl/gl_wide.h"
#include "runtime/gpu/backend.h"
#include "runtime/gte/texcorr.h"

// Holds frame generation's switches and published counters, and carries view data from the
// emulation side to the render thread. Setters sync with the render thread before changing what it
// reads, and a change of mode discards the recorded frames. Captured triangles are packed into
// ring payloads, unpacked on arrival into one latest view, and matched there by screen position.
// Failures feed a backoff and a cadence, both set up on first use, while cost totals go through a
// sequence counter so that readers get a consistent pair.
FramegenSettings framegen_settings;
FramegenPublished framegen_published;

namespace {

// The render thread's latest view capture; only that thread touches it.
struct LatestView {
    // False until a first view arrives, so the zeroed capture is not matched against a triangle
    // near the origin.
    bool valid;
    FramegenViewCapture capture;
};
LatestView latest_view;

// The method the failure backoff was last set up for (-1: not yet).
int backoff_method = -1;
bool cadence_made = false;

// Emulation-thread setters that change what the render thread reads sync with it first.
void sync_for(const char* reason) {
    // The sync is needed only when a separate render thread is running and the caller is not that
    // thread.
    if (!gl_on_render_thread() && gl_render_thread_on()) gl_sync(reason);
}

void reset_recording() { framegen_capture_reset(); }

double now_seconds() { return double(framegen_clock_ns()) * 1e-9; }

template <typename T>
void put(uint8_t* out, int offset, T v) {
    // Copies exactly 4 bytes whatever T is, so T must be a 4-byte type. memcpy makes any offset
    // valid, aligned or not.
    std::memcpy(out + offset, &v, 4);
}
template <typename T>
T get(const uint8_t* p, int offset) {
    T v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

}  // namespace

void framegen_settings_reset() {
    FramegenSettings& s = framegen_settings;
    s.enabled.set(0);
    s.forced.set(0);
    s.method.set(0);
    s.refresh_hz.set(0.0);
    s.guest_hz.set(0.0);
    s.held_until.set(0);
    s.hold_reason.set(nullptr);
    FramegenPublished& p = framegen_published;
    for (auto* w : {&p.generated, &p.real, &p.flips, &p.dups, &p.flushed, &p.not_planned, &p.swaps, &p.ignored_late,
                    &p.ignored_bp, &p.rejected, &p.end_ahead, &p.end_bp, &p.end_phase, &p.np[0], &p.np[1], &p.np[2],
                    &p.np[3], &p.gen_samples, &p.gen_total_ns})
        w->set(0);
    for (auto* w : {&p.last_n, &p.slots, &p.flip_vblanks, &p.verdict_ok}) w->set(0);
    for (auto* w : {&p.gen_cpu_ms, &p.gen_gpu_ms, &p.swap_ms, &p.match_ms, &p.q[0], &p.q[1], &p.q[2], &p.q[3],
                    &p.t[0], &p.t[1], &p.t[2]})
        w->set(0.0);
    for (auto* w : {&p.src_triangles, &p.trips_behind, &p.trips_late, &p.trips_backed_up, &p.prims, &p.views,
                    &p.pairs, &p.inliers, &p.camera, &p.object, &p.neighbour, &p.unchanged, &p.clamped, &p.guessed})
        w->set(0);
    p.reject_why.set(nullptr);
    p.noplan_why.set(nullptr);
    // An even value means that no write is in progress; an odd one would keep
    // framegen_cost_snapshot looping.
    p.cost_seq.store(0, std::memory_order_relaxed);
    latest_view = LatestView{};
    backoff_method = -1;
    // Together with backoff_method = -1 this makes the next use set up the cadence and the backoff
    // again.
    cadence_made = false;
    framegen_plan_reset();
}

void frame_generation(int on) {
    sync_for("frame_generation");
    FramegenSettings& s = framegen_settings;
    s.enabled.set(on != 0 ? 1 : 0);
    // Read again on each call, so a changed environment value takes effect at the next switch.
    s.forced.set(env_truth(env_live_get("PSX_FRAME_GEN_FORCE").c_str(), EnvRule::FirstChar1) ? 1 : 0);
    framegen_reproject_read_env();
    // GL objects can be deleted only once GL is ready; the recording is dropped in either case.
    if (!on && gl_state.gl_ready) {
        framegen_delete_targets();
        framegen_release_gl();
    }
    reset_recording();
}

void frame_generation_method(int m) {
    sync_for("frame_generation_method");
    // Anything other than 1 selects method 0. Choosing the current method returns early and so
    // keeps the recorded frames.
    const int method = m == 1 ? 1 : 0;
    const int old = framegen_settings.method.get();
    if (method == old) return;
    framegen_settings.method.set(method);
    if (old == 1) framegen_release_gl();
    reset_recording();
}

int framegen_is_enabled() { return framegen_settings.enabled.get(); }
int framegen_method_is_reprojection() { return framegen_settings.method.get() != 0 ? 1 : 0; }

void framegen_get_stats(FrameGenStats* out) {
    if (!out) return;
    GlRenderCost c{};
    gl_render_cost_get(&c);
    *out = FrameGenStats{c.frames, c.cost_ns, c.cpu_cost_ns, c.gpu_ns, c.gpu_frames, c.interrupted};
}

void framegen_set_rates(double refresh_hz, double guest_hz) {
    framegen_settings.refresh_hz.set(refresh_hz);
    // A guest rate of 1 or less leaves the previous one in place, whereas the refresh rate is
    // stored as given.
    if (guest_hz > 1.0) framegen_settings.guest_hz.set(guest_hz);
}

void framegen_dynres_holdoff(int kind, double seconds) {
    FramegenSettings& s = framegen_settings;
    if (!s.enabled.get()) return;
    const bool reproject = s.method.get() != 0;
    // Under reprojection a kind 1 notice is ignored altogether, and other kinds hold for at most
    // 0.05 s.
    if (kind == 1 && reproject) return;
    s.hold_reason.set(kind == 1 ? "dynres over budget" : "dynres stepped down");
    double hold = seconds <= 0.0 ? 0.1 : seconds;
    if (reproject) hold = std::min(hold, 0.05);
    const uint64_t until = framegen_clock_ns() + uint64_t(hold * 1e9);
    // A hold can be extended but not shortened: a request ending before the current hold leaves
    // its end time alone. With reprojection off, 0 seconds becomes 0.1, so the hold ends
    // 100,000,000 ns from now.
    if (until > s.held_until.get()) s.held_until.set(until);
}

void framegen_frame_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = framegen_published.generated.get();
    if (real) *real = framegen_published.real.get();
}

void framegen_cost_publish(uint64_t cost_ns) {
    FramegenPublished& p = framegen_published;
    // The counter is odd while the two totals are being changed and even again afterwards. The
    // totals are updated by separate get and set calls, so two threads publishing at once would
    // lose samples; there must be one writer.
    p.cost_seq.fetch_add(1, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_release);
    p.gen_samples.set(p.gen_samples.get() + 1);
    p.gen_total_ns.set(p.gen_total_ns.get() + cost_ns);
    p.cost_seq.fetch_add(1, std::memory_order_release);
}

void framegen_cost_snapshot(uint64_t* generated, uint64_t* samples, uint64_t* total_ns) {
    const FramegenPublished& p = framegen_published;
    uint64_t n = 0, total = 0;
    for (;;) {
        const uint32_t before = p.cost_seq.load(std::memory_order_acquire);
        // An odd count means a write is under way. A count that changed during the reads means the
        // two values may not belong together, so both are read again.
        if (before & 1) continue;
        n = p.gen_samples.get();
        total = p.gen_total_ns.get();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (p.cost_seq.load(std::memory_order_relaxed) == before) break;
    }
    // Read outside the guarded section, so this count may be slightly newer than the other two
    // values.
    if (generated) *generated = p.generated.get();
    if (samples) *samples = n;
    if (total_ns) *total_ns = total;
}

double framegen_real_budget_share() {
    const FramegenSettings& s = framegen_settings;
    // A share of 1.0 means no reduction. It is also the answer whenever a rate, a cost or the flip
    // interval is missing, or when no extra present fits.
    if (!s.enabled.get() || !gl_ring_queuing()) return 1.0;
    const int vblanks = framegen_published.flip_vblanks.get();
    if (vblanks < 2) return 1.0;
    const double guest = s.guest_hz.get() > 1.0 ? s.guest_hz.get() : 59.94;
    const double T = vblanks / guest, refresh = s.refresh_hz.get();
    const double gen = framegen_window.average.get();
    if (!(T > 0.0) || !(refresh > 0.0) || !(gen > 0.0)) return 1.0;
    const int n = framegen_presents_per_frame(T, refresh);
    if (n < 2) return 1.0;
    const double cost = gen + framegen_published.swap_ms.get() * 1e-3;
    // Subtracts the time for n - 1 generated presents from the frame's allowance. Two vblanks at
    // 60 Hz make T = 33.3 ms; with n = 4 and a cost of 3 ms, 9 ms or 0.27 of T comes off
    // kFramegenBudgetShare. The result stays within 0.35 and 1.0, so real frames keep at least
    // about a third.
    return std::clamp((kFramegenBudgetShare * T - cost * (n - 1)) / T, 0.35, 1.0);
}

void framegen_cadence_ensure() {
    // Set up once until the next settings reset, so repeated calls do not wipe what the cadence
    // has gathered.
    if (cadence_made) return;
    framegen_cadence_init(&framegen_cadence, kFramegenCadenceStart, kFramegenCadencePeriod);
    cadence_made = true;
}

void framegen_backoff_follow_method() {
    const int method = framegen_settings.method.get() != 0 ? 1 : 0;
    // Does nothing while the method is unchanged, which preserves the running backoff. A switch
    // starts over with the other method's constants.
    if (backoff_method == method) return;
    if (method)
        framegen_backoff_init(&framegen_backoff, kFramegenReprojBackoffBase, kFramegenReprojBackoffMax,
                              kFramegenReprojBackoffWindow);
    else
        framegen_backoff_init(&framegen_backoff, kFramegenBackoffBase, kFramegenBackoffMax, kFramegenBackoffWindow);
    backoff_method = method;
}

double framegen_note_failure(const char* reason) {
    // Comes first so that the failure is armed with the current method's timings and not those of
    // the previous one.
    framegen_backoff_follow_method();
    FramegenPublished& p = framegen_published;
    // The first letter picks the counter: a reason starting with g counts as late, while others,
    // including null, count as backed up.
    FramegenWord<uint32_t>& counter = reason && reason[0] == 'g' ? p.trips_late : p.trips_backed_up;
    counter.set(counter.get() + 1);
    const double now = now_seconds();
    const double hold = framegen_backoff_arm(&framegen_backoff, now, reason);
    // The cadence must exist before it is limited, and this may be its first use.
    framegen_cadence_ensure();
    framegen_cadence_limit(&framegen_cadence, p.last_n.get(), now);
    return hold;
}

// The 84 bytes are keys at 0, x and y pairs at 12, nine position values at 36 and projection
// values at 72. Vertex 1 thus has its x at 20 and its y at 24. framegen_view_unpack repeats these
// offsets, so both must change together.
void framegen_view_pack(const FramegenViewCapture& c, uint8_t out[kFramegenViewPayloadBytes]) {
    for (int k = 0; k < 3; ++k) {
        put(out, 4 * k, c.keys[k]);
        put(out, 12 + 8 * k, c.sx[k]);
        put(out, 16 + 8 * k, c.sy[k]);
        put(out, 72 + 4 * k, c.proj[k]);
    }
    for (int i = 0; i < 9; ++i) put(out, 36 + 4 * i, c.pos[i]);
}

void framegen_view_unpack(const uint8_t* p, FramegenViewCapture* out) {
    for (int k = 0; k < 3; ++k) {
        out->keys[k] = get<uint32_t>(p, 4 * k);
        out->sx[k] = get<int32_t>(p, 12 + 8 * k);
        out->sy[k] = get<int32_t>(p, 16 + 8 * k);
        out->proj[k] = get<int32_t>(p, 72 + 4 * k);
    }
    for (int i = 0; i < 9; ++i) out->pos[i] = get<int32_t>(p, 36 + 4 * i);
}

void framegen_capture_view_values(const uint32_t keys[3], const int32_t pos[9], const int32_t proj[3],
                                  const int32_t sx[3], const int32_t sy[3]) {
    if (!framegen_settings.enabled.get() || !gl_should_queue()) return;
    FramegenViewCapture c{};
    // Sizes come from the struct's members because array parameters are really pointers, and
    // sizeof on them would give the pointer's size.
    std::memcpy(c.keys, keys, sizeof c.keys);
    std::memcpy(c.pos, pos, sizeof c.pos);
    std::memcpy(c.proj, proj, sizeof c.proj);
    std::memcpy(c.sx, sx, sizeof c.sx);
    std::memcpy(c.sy, sy, sizeof c.sy);
    uint8_t payload[kFramegenViewPayloadBytes];
    framegen_view_pack(c, payload);
    gl_ring_put_bytes(RC_FRAMEGEN_VIEW, 0, payload, sizeof payload);
}

// The GPU's side: the grid records carry the vertex's key, view-space position and projection
// distance.
void framegen_capture_view(const TexcorrRecord* records, const int32_t* x, const int32_t* y) {
    uint32_t keys[3];
    int32_t pos[9], proj[3];
    for (int k = 0; k < 3; ++k) {
        keys[k] = records[k].key;
        // The records' positions are rounded to the nearest integer, so 10.6 is sent as 11.
        pos[3 * k] = int32_t(std::lround(records[k].x));
        pos[3 * k + 1] = int32_t(std::lround(records[k].y));
        pos[3 * k + 2] = int32_t(std::lround(records[k].z));
        // The projection distance is taken from the field named vertex.
        proj[k] = records[k].vertex;
    }
    framegen_capture_view_values(keys, pos, proj, x, y);
}

// Overwrites the previous view, so a view has to be matched before the next one arrives.
void framegen_view_received(const uint8_t* payload) {
    framegen_view_unpack(payload, &latest_view.capture);
    latest_view.valid = true;
    framegen_published.src_triangles.set(framegen_published.src_triangles.get() + 1);
}

bool framegen_view_match(const float sx[3], const float sy[3], FramegenViewCapture* out) {
    if (!latest_view.valid) return false;
    const FramegenViewCapture& c = latest_view.capture;
    // Each coordinate may differ by up to 1.5: a captured 100 accepts 101.5 but not 101.6. NaN
    // fails because the comparison is negated. On failure out is untouched, and a match does not
    // use up the view.
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(sx[k] - float(c.sx[k])) <= 1.5f) || !(std::fabs(sy[k] - float(c.sy[k])) <= 1.5f)) return false;
    if (out) *out = c;
    return true;
}

void framegen_note_huge_triangle(int huge) {
    // The flag is queued when possible, even if it is 0. If the ring does not take it, the code
    // falls through and counts the triangle directly.
    if (gl_should_queue()) {
        const uint32_t flag = uint32_t(huge);
        if (gl_ring_put(RC_FRAMEGEN_HUGE_TRIANGLE, 0, &flag, 1)) return;
    }
    if (huge && renderer_active_type() == 1 && gl_native_wide_active()) gl_diag.wide_triangle_recoveries++;
}
