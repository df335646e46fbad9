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
