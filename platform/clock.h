// Host clocks: the monotonic millisecond tick that stands where Windows code uses the system
// tick count (it never goes backwards and does not follow changes of the wall clock).
#pragma once
#include <cstdint>

uint64_t platform_tick_ms();   // milliseconds of CLOCK_MONOTONIC
