/*
 * Logs display milestones into a ring shared by several threads. An atomic counter hands out
 * sequence numbers, the masked number picks the slot, and readers use the same number to ask
 * whether a record is still held.
 */
#include "runtime/trace/gpu_timeline.h"

#include <atomic>
#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/trace/trace_ring.h"

namespace {

GpuTimelineEvent ring[GPU_TIMELINE_CAPACITY];
std::atomic<uint64_t> total{0};
std::atomic<bool> paused{false};

const char* const kind_names[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                  "ll_end",  "present",      "present_skip", "disp_capture", "fill"};

}  // namespace

void gpu_timeline_push(uint32_t kind, uint32_t a, uint32_t b) {
    // A paused push takes no sequence number, so the held records stay in place and numbering
    // continues without a gap.
    if (paused.load(std::memory_order_relaxed)) return;
    // Relaxed order is enough to give each push a unique number. Number 32768 reuses slot 0.
    const uint64_t seq = total.fetch_add(1, std::memory_order_relaxed);
    ring[seq & (GPU_TIMELINE_CAPACITY - 1)] = GpuTimelineEvent{psx_cycle_count, uint32_t(cur_frame), a, b, uint8_t(kind)};
}

void gpu_timeline_set_paused(int flag) { paused.store(flag != 0, std::memory_order_relaxed); }
bool gpu_timeline_paused() { return paused.load(std::memory_order_relaxed); }
uint64_t gpu_timeline_count() { return total.load(std::memory_order_relaxed); }

int gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out) {
    if (!out || !trace_seq_held(gpu_timeline_count(), GPU_TIMELINE_CAPACITY, seq)) return 0;
    *out = ring[seq & (GPU_TIMELINE_CAPACITY - 1)];
    return 1;
}

const char* gpu_timeline_kind_name(uint32_t kind) { return kind >= 1 && kind <= 9 ? kind_names[kind] : "?"; }

void gpu_timeline_reset() {
    std::memset(ring, 0, sizeof ring);
    total.store(0);
    paused.store(false);
}
