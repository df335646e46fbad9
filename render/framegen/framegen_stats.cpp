// Frame generation's statistics fragment: published values read without a lock.
#include "render/framegen/framegen_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/clock.h"
#include "render/framegen/framegen_plan.h"
#include "render/framegen/framegen_reproject.h"
#include "render/framegen/framegen_settings.h"
#include "render/threaded/gl_threaded.h"

namespace {

using ull = unsigned long long;

// A null pointer given to the format's %s is undefined behaviour, so a reason not set yet prints
// as an empty string.
const char* text(const char* s) { return s ? s : ""; }

}  // namespace

// Each value is fetched by its own get, so one fragment can mix values published at slightly
// different moments.
size_t framegen_stats_json(char* buffer, size_t capacity) {
    const FramegenSettings& s = framegen_settings;
    const FramegenPublished& p = framegen_published;
    const FramegenWarpPass& w = framegen_warp_pass;
    // In seconds, the unit of the backoff's end, which it is compared with and subtracted from
    // below.
    const double now = double(monotonic_ns()) * 1e-9;
    const double until = framegen_backoff.until.get();
    // An end at or below -1e29 counts as no backoff whatever the clock says; any other end blocks
    // until the clock reaches it.
    const bool allowed = until <= -1e29 || now >= until;
    const int active = s.enabled.get() && gl_render_thread_on() && allowed ? 1 : 0;
    // Seconds left of the backoff: with an end of 105.0 and a clock of 102.5 this gives 2.50.
    const double breaker = allowed ? 0.0 : until - now;
    // The hold's end is read once, so that the test and the subtraction below see the same value
    // even if it is changed meanwhile.
    const uint64_t held_until = s.held_until.get(), now_ns = monotonic_ns();
    // The subtraction is unsigned and would wrap to a huge number for a hold already over, hence
    // the test first.
    const double held = held_until > now_ns ? double(held_until - now_ns) * 1e-9 : 0.0;
    GlRenderCost cost{};
    gl_render_cost_get(&cost);
    const double real_ms = cost.avg_cost_s * 1e3;
    // A quaternion and its negative are the same rotation, so the sign is dropped; the cap at 1
    // keeps a value rounded slightly above it from making acos return NaN.
    const double w_abs = std::min(std::fabs(p.q[0].get()), 1.0);
    // The scalar part is the cosine of half the angle: 1 gives 0 degrees, 0.5 gives 120, and 0 the
    // largest, 180.
    const double angle = 2.0 * std::acos(w_abs) * 57.29578;
    const double shift = std::sqrt(p.t[0].get() * p.t[0].get() + p.t[1].get() * p.t[1].get() + p.t[2].get() * p.t[2].get());
    // The arguments must follow the format's order and types exactly, so a new member goes in at
    // the same place in both. The reason texts are inserted without JSON escaping, so a quote or
    // backslash in one would break the fragment. The first rp_ms number is a constant zero.
    const int n = std::snprintf(
        buffer, capacity,
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,"
        "\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\","
        "\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,"
        "\"np\":[%llu,%llu,%llu,%llu],\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        s.enabled.get(), active, s.forced.get(), ull(p.generated.get()), ull(p.real.get()), ull(p.flips.get()),
        ull(p.dups.get()), ull(p.flushed.get()), ull(p.not_planned.get()), p.last_n.get(), p.slots.get(),
        p.flip_vblanks.get(), s.refresh_hz.get(), real_ms, framegen_window.average.get() * 1e3, p.gen_cpu_ms.get(),
        p.gen_gpu_ms.get(), p.swap_ms.get(), p.match_ms.get(), p.prims.get(), p.views.get(), p.pairs.get(),
        p.inliers.get(), p.src_triangles.get(), breaker, unsigned(framegen_backoff.trips.get()),
        text(framegen_backoff.last_reason.get()), held, text(s.hold_reason.get()), ull(p.swaps.get()),
        unsigned(framegen_window.samples.get()), unsigned(framegen_window.cold.get()),
        unsigned(framegen_window.probes.get()), ull(p.ignored_late.get()), ull(p.ignored_bp.get()), real_ms,
        cost.avg_gpu_s * 1e3, framegen_cadence.index.get(), p.trips_late.get(), p.trips_backed_up.get(),
        p.trips_behind.get(), p.camera.get(), p.object.get(), p.neighbour.get(), p.unchanged.get(), angle, shift,
        p.clamped.get(), p.guessed.get(), p.verdict_ok.get(), ull(p.rejected.get()), text(p.reject_why.get()),
        text(p.noplan_why.get()), 0.0, w.id_ms.get(), w.warp_ms.get(), w.last_vertices.get(), ull(w.warps.get()),
        ull(w.fallbacks.get()), s.method.get(), ull(p.np[0].get()), ull(p.np[1].get()), ull(p.np[2].get()),
        ull(p.np[3].get()), ull(p.end_ahead.get()), ull(p.end_bp.get()), ull(p.end_phase.get()));
    // A failed format gives 0. A result of capacity or more means the text was cut short, so
    // compare before using it as the number of bytes written.
    return n > 0 ? size_t(n) : 0;
}
