// Frame latency ring: for each host frame, when input was sampled, when pacing released the
// frame and when the buffer swap began and ended (performance-counter ticks), in a 4,096-frame
// ring. The emulation thread begins frames and sets input and pacing; the thread that executes
// presents sets the swap marks on the newest frame. The "latency" command reads it.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t LATENCY_RING_SIZE = 4096;

struct LatencyFrame {
    uint64_t input, paced, swap_begin, swap_end;   // ticks, 0 = not set in this frame
    uint64_t seq;
};

void latency_frame_begin();             // a new frame: its input time is now
void latency_input_update();            // input sampled again: the newest frame's input is now
void latency_mark(int stage);           // 1 paced, 2 swap begins, 3 swap ended (newest frame)
void latency_set_present_mode(int interval);
void latency_set_backend_name(const char* name);   // at most 15 characters kept; null ignored

// {"backend":..,"present_mode":..,"frames":..,"frame_period":{..},"input_to_swap":{..},
// "swap_block":{..},"input_to_paced":{..}} over the last window frames (<= 0: 240); the length.
int latency_summary_json(char* buffer, size_t capacity, int window);
// [{"f":..,"input":..,"paced":..,"swap_begin":..,"swap_end":..},..] of the last count frames
// (<= 0: 120), in microseconds from the first printed input, -1.0 for unset marks; the length.
int latency_series_json(char* buffer, size_t capacity, int count);

// Tests: the clock the marks read (null restores the performance counter) and an empty ring.
void latency_set_clock(uint64_t (*now)(), uint64_t frequency);
void latency_reset();
