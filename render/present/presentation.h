// What the host frame asks of presentation, the present thread and frame generation.
#pragma once
#include <cstdint>

#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/present/present_oversize.h"

// Counters of the present path (ticks and counts), accumulated while dynamic resolution
// accounting is on.
struct PresentTimingStats {
    uint64_t sleep_ticks, pass_cost_ticks, present_work_ticks, swap_ticks;
    uint64_t present_work_count, swap_count;
};

void present_stats_get(PresentTimingStats* out);

// The renderer's flushes of CPU writes into VRAM (image loads, pokes): flushes, rectangles,
// pixels converted, and the ticks (perf_counter) spent converting, uploading and on the rest of
// the flush. Counted only while PSX_RUNTIME_PERF_DIAG is on; zero without the OpenGL renderer.
struct CpuVramFlushStats {
    uint64_t flushes, rects, pixels, convert_ticks, upload_ticks, remaining_ticks;
};
void cpu_vram_flush_stats_get(CpuVramFlushStats* out);   // nothing when out is null
bool interpolation_ready();
void frame_generation_method(int method);
void frame_generation(int on);
void framegen_set_rates(double host_hz, double guest_hz);
int framegen_set_active(int on);   // the render-thread timing flag; returns the old one

// What frame presentation asks of the OpenGL presenter: present, present_blank and
// present_hold_last (present.h), the VRAM-surface presents (present_oversize.h) and the present
// thread's configuration (present_log.h).
void interpolation_source_flip_aware(int on);                    // 1 flip-aware, 0 frame-based
void gte_capture_reset();                                        // forget captured GTE frames
// Frame-generation counters: generated and real frames presented so far.
void framegen_frame_counts(uint64_t* generated, uint64_t* real);
int dynres_scale_level();                                        // the current dynamic-resolution level
