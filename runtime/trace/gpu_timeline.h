// GPU timeline: display and drawing milestones of the emulated GPU and of presentation, each
// with the guest cycle and frame, in a 32,768-record ring. Pushes come from the emulation thread
// and from the thread that executes presents; each push takes its own slot with one atomic add.
// A capture mark pauses it.
#pragma once
#include <cstdint>

constexpr uint32_t GPU_TIMELINE_CAPACITY = 32768;

// Kinds: 1 VBlank (lcf), 2 GP1 display start (x, y), 3 GP0 draw-area top-left (left, top),
// 4 DMA linked-list start, 5 its end, 6 present (path code, packed size), 7 skipped present,
// 8 the per-frame capture step, 9 fill.
struct GpuTimelineEvent {
    uint64_t cycle;   // psx_cycle_count
    uint32_t frame;   // low 32 bits of the host frame count
    uint32_t a, b;
    uint8_t kind;
};

void gpu_timeline_push(uint32_t kind, uint32_t a, uint32_t b);   // unless paused
void gpu_timeline_set_paused(int flag);
bool gpu_timeline_paused();
uint64_t gpu_timeline_count();   // records ever pushed
// The record with sequence seq: 1 when still held, else 0 (nothing copied).
int gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out);
const char* gpu_timeline_kind_name(uint32_t kind);   // "vblank" .. "fill", "?" outside 1-9
void gpu_timeline_reset();   // tests: empty and running
