// Temporal interpolation for tests: a clock that moves only when the cadence sleeps (or a test
// moves it), the pacing records installed, and every present kept for reading back.
#pragma once
#include <cstdint>

extern uint64_t interp_fake_ns;   // nanoseconds; the clock's frequency is 10^9

// Presenter, present log and interpolation at power-on on the fake clock (at 1 s), with the
// pacing records and kept frames; the window is 64 x 64.
void interp_test_begin();
void interp_test_end();
