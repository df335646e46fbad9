// What the host frame asks of presentation, the present thread and frame generation.
#pragma once
#include <cstdint>

// Counters of the present path (ticks and counts), accumulated while dynamic resolution
// accounting is on.
struct PresentTimingStats {
    uint64_t sleep_ticks, pass_cost_ticks, present_work_ticks, swap_ticks;
    uint64_t present_work_count, swap_count;
};

void present_thread_configure(bool requested, int slots);
void present_stats_get(PresentTimingStats* out);
bool interpolation_ready();
void frame_generation_method(int method);
void frame_generation(int on);
void framegen_set_rates(double host_hz, double guest_hz);
void framegen_set_active(int on);

// What frame presentation asks of the OpenGL presenter.
void present_blank();                                            // one black frame
// Presents straight from the internal-resolution VRAM surface; 0 when it could not.
int present_oversize(int x, int y, int w, int h, int filter, int keep_shape);
int present_oversize_wide(int x, int y, int h, int filter);
// Presents a CPU buffer of w x h 0xAARRGGBB pixels.
void present(const uint32_t* pixels, int w, int h, int filter, int keep_shape, int flags);
int present_hold_last();                                         // re-presents; 0 when it could not
void interpolation_source_flip_aware(int on);                    // 1 flip-aware, 0 frame-based
void gte_capture_reset();                                        // forget captured GTE frames
// Frame-generation counters: generated and real frames presented so far.
void framegen_frame_counts(uint64_t* generated, uint64_t* real);
int dynres_scale_level();                                        // the current dynamic-resolution level
