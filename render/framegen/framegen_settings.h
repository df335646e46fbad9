// Frame generation's outer surface: the switches that turn it on and choose its method, the rates
// and hold-offs the host frame feeds in, the view capture the GPU hands to the render thread, and
// the values the render thread publishes for the statistics. The emulation thread writes the
// settings, the render thread reads them; published values are relaxed atomics (a reader may mix
// values of consecutive frames), only the cost snapshot is made consistent by a sequence counter.
#pragma once
#include <atomic>
#include <cstdint>

#include "render/framegen/framegen_plan.h"

struct FramegenSettings {
    FramegenWord<int32_t> enabled, forced, method;  // method: 1 reprojection, 0 redraw
    FramegenWord<double> refresh_hz, guest_hz;      // guest_hz 0 until a rate above 1 came in
    FramegenWord<uint64_t> held_until;              // monotonic ns before which nothing is planned
    FramegenWord<const char*> hold_reason;          // last hold, taken over by the planner
};
extern FramegenSettings framegen_settings;

// Real-frame cost as the render thread measures it (its executor's frame timing).
struct FrameGenStats {
    uint64_t frames, total_ns, cpu_ns, gpu_ns, gpu_frames, dropped;
};

// What the render thread's producer publishes for the statistics fragment.
struct FramegenPublished {
    FramegenWord<uint64_t> generated, real, flips, dups, flushed, not_planned, swaps, ignored_late, ignored_bp;
    FramegenWord<uint64_t> rejected, end_ahead, end_bp, end_phase, np[4];
    FramegenWord<int32_t> last_n, slots, flip_vblanks;
    FramegenWord<double> gen_cpu_ms, gen_gpu_ms, swap_ms, match_ms;
    FramegenWord<uint32_t> src_triangles, trips_behind, trips_late, trips_backed_up;
    FramegenWord<const char*> reject_why, noplan_why;
    // The last camera solve.
    FramegenWord<uint32_t> prims, views, pairs, inliers, camera, object, neighbour, unchanged, clamped, guessed;
    FramegenWord<int32_t> verdict_ok;
    FramegenWord<double> q[4], t[3];  // rotation (w, x, y, z) and translation of the first view
    // Generation cost: samples and total, written under the sequence (odd while writing).
    std::atomic<uint32_t> cost_seq{0};
    FramegenWord<uint64_t> gen_samples, gen_total_ns;
};
extern FramegenPublished framegen_published;

// One view capture (ring record 38): vertex keys, screen positions, view-space positions and
// projection distances of one triangle's vertices.
struct FramegenViewCapture {
    uint32_t keys[3];
    int32_t sx[3], sy[3];
    int32_t pos[9];
    int32_t proj[3];
};
constexpr uint32_t kFramegenViewPayloadBytes = 84;

// Settings and published values as at power-on; the plan records too.
void framegen_settings_reset();

void frame_generation(int on);
void frame_generation_method(int m);
int framegen_is_enabled();
int framegen_method_is_reprojection();
void framegen_get_stats(FrameGenStats* out);
void framegen_set_rates(double refresh_hz, double guest_hz);
// kind 0: dynamic resolution stepped down; kind 1: frame over budget.
void framegen_dynres_holdoff(int kind, double seconds);
void framegen_frame_counts(uint64_t* generated, uint64_t* real);
void framegen_cost_snapshot(uint64_t* generated, uint64_t* samples, uint64_t* total_ns);
// The render thread's side of the cost snapshot: one generated frame's cost.
void framegen_cost_publish(uint64_t cost_ns);
double framegen_real_budget_share();
// Failure of the generation schedule ("guest late", "queue backed up"): arms the backoff and
// returns its hold-off in seconds.
double framegen_note_failure(const char* reason);
// The backoff set up for the current method (base, maximum and window of redraw or reprojection)
// when it was last set up for the other one.
void framegen_backoff_follow_method();
// The slot-ceiling record, set up once (15 slots, period 2 s).
void framegen_cadence_ensure();

// The view capture: packs one triangle's capture (84 bytes) and reads it back.
void framegen_view_pack(const FramegenViewCapture& c, uint8_t out[kFramegenViewPayloadBytes]);
void framegen_view_unpack(const uint8_t* payload, FramegenViewCapture* out);
// The GPU's side (runtime/gpu/renderer_hooks.h): one triangle's texture-correction records and
// screen positions, and whether it was huge (queued for the render thread while calls queue).
struct TexcorrRecord;
void framegen_capture_view(const TexcorrRecord* records, const int32_t* x, const int32_t* y);
void framegen_note_huge_triangle(int huge);
void framegen_capture_view_values(const uint32_t keys[3], const int32_t pos[9], const int32_t proj[3],
                                  const int32_t sx[3], const int32_t sy[3]);
// Render thread: a capture arrived (ring record 38); it is kept until a triangle claims it.
void framegen_view_received(const uint8_t* payload);
// The latest capture when each of the triangle's six screen coordinates lies within 1.5 of it.
bool framegen_view_match(const float sx[3], const float sy[3], FramegenViewCapture* out);
