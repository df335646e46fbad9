// Host clocks and sleeps: the performance counter (CLOCK_MONOTONIC in nanoseconds), a
// millisecond tick count since the first use, and sleeps on clock_nanosleep.
#pragma once
#include <cstdint>

uint64_t perf_counter();         // monotonic ticks
uint64_t perf_frequency();       // ticks per second (1,000,000,000)
uint64_t monotonic_ns();         // the counter in nanoseconds
uint64_t platform_tick_ms();     // milliseconds of the monotonic clock (never goes backwards)
uint32_t host_ticks_ms();        // milliseconds since the first call of any clock here
void     host_sleep_ms(uint32_t ms);
void     host_sleep_us(uint32_t us);
