/*
 * Puts presenting and interpolation on a fake nanosecond clock that moves when the code under test
 * sleeps, so cadence tests take no real waiting time.
 */
#include "interp_clock_testlib.h"

#include "app/frontend/interp_pacing.h"
#include "gl_testlib.h"
#include "platform/sdl_window.h"
#include "render/present/present.h"
#include "render/present/present_interp.h"
#include "render/present/present_log.h"

uint64_t interp_fake_ns = 0;

namespace {
uint64_t fake_now() { return interp_fake_ns; }
// The clock counts nanoseconds: a sleep of 500 us adds 500,000.
void fake_sleep(uint32_t us) { interp_fake_ns += uint64_t(us) * 1000; }
}  // namespace

void interp_test_begin() {
    sdl_window_set_size(gl_test_window(), 64, 64);
    presenter_reset();
    present_log_reset();
    interp_power_on();
    interp_pacing_install();
    interp_fake_ns = 1000000000ull;
    interp_clock = InterpClock{fake_now, 1000000000ull, fake_sleep};
    present_keep_frames(true);
}

void interp_test_end() {
    present_keep_frames(false);
    present_log_reset();
    interp_power_on();
}
