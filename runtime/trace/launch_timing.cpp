/*
 * Times nested stages and keeps the finished ones in a ring guarded by a mutex. Opening a scope
 * takes an id from the ring and makes that scope the calling thread's current one; ending it
 * restores the previous scope and pushes the event, so an inner stage lands in the ring before the
 * stage around it. Readers copy events out under the same lock.
 */
#include "runtime/trace/launch_timing.h"

#include <chrono>
#include <mutex>

constexpr size_t kSlots = 256;

struct LaunchTimingRing {
    std::mutex lock;
    struct Slot {
        uint64_t seq;   // 0: never written
        LaunchTimingSample sample;
    } slots[kSlots];
    uint64_t total;
    uint64_t last_scope_id;
};

LaunchTimingRing launch_timing_ring{};

namespace {

// The scope the calling thread is inside; the parent of the next scope it opens.
thread_local LaunchTimingRing* current_ring = nullptr;
thread_local uint64_t current_id = 0;

uint64_t steady_us() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

const char* const kStageNames[] = {
    "provider_commit", "runtime_commit", "commit",          "disc_hash",        "prepare_resources",
    "media_provider",  "resolve",        "overlay_verify",  "derived_disc",     "save_state",
    "build_disc_index", "overlay_worker", "overlay_join",   "plugin_activation", "plugin_callback",
    "provider_netplay_commit",
};

}  // namespace

PerfScope::PerfScope(uint32_t stage, LaunchTimingRing* r) : ring(r), sample{} {
    saved_ring = current_ring;
    saved_id = current_id;
    {
        std::lock_guard<std::mutex> g(ring->lock);
        sample.scope_id = ++ring->last_scope_id;
    }
    // A parent counts only within the same ring, since ids from another ring would point at an
    // unrelated scope.
    sample.parent_id = saved_ring == ring ? saved_id : 0;
    sample.stage = stage;
    sample.start_us = steady_us();
    current_ring = ring;
    current_id = sample.scope_id;
}

PerfScope::~PerfScope() { perf_scope_end(*this); }

void perf_scope_end(PerfScope& s) {
    if (s.ended) return;
    s.ended = true;
    s.sample.duration_us = steady_us() - s.sample.start_us;
    // Relies on scopes ending on the thread that opened them, innermost first; otherwise the
    // thread would be left pointing at a scope that has already ended.
    current_ring = s.saved_ring;
    current_id = s.saved_id;
    std::lock_guard<std::mutex> g(s.ring->lock);
    const uint64_t n = s.ring->total++;
    LaunchTimingRing::Slot& slot = s.ring->slots[n % kSlots];
    slot.seq = n + 1;
    slot.sample = s.sample;
}

size_t launch_timing_read(LaunchTimingSample* out, uint64_t* seqs, size_t max, uint64_t* total,
                          uint64_t* overwritten, const LaunchTimingRing* cring) {
    // Locking changes the mutex, so the const is cast away; the events themselves are only read.
    LaunchTimingRing* ring = const_cast<LaunchTimingRing*>(cring);
    std::lock_guard<std::mutex> g(ring->lock);
    const uint64_t t = ring->total;
    if (total) *total = t;
    if (overwritten) *overwritten = t > kSlots ? t - kSlots : 0;
    uint64_t n = t < kSlots ? t : kSlots;
    if (n > max) n = max;
    for (uint64_t i = 0; i < n; ++i) {
        // Walks the last n events in push order: with t = 300 and n = 10, i = 0 reads slot 290 %
        // 256 = 34, whose seq is 291.
        const LaunchTimingRing::Slot& slot = ring->slots[(t - n + i) % kSlots];
        if (out) out[i] = slot.sample;
        if (seqs) seqs[i] = slot.seq;
    }
    return static_cast<size_t>(n);
}

const char* launch_stage_name(uint32_t stage) {
    return stage < sizeof kStageNames / sizeof kStageNames[0] ? kStageNames[stage] : "unknown";
}

void launch_timing_reset(LaunchTimingRing* ring) {
    std::lock_guard<std::mutex> g(ring->lock);
    for (auto& s : ring->slots) s = {};
    ring->total = 0;
    // The next scope gets id 1, which keeps 0 free to mean no parent.
    ring->last_scope_id = 0;
}

LaunchTimingRing* launch_timing_ring_create() { return new LaunchTimingRing{}; }
void launch_timing_ring_destroy(LaunchTimingRing* ring) { delete ring; }
