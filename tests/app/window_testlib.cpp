/*
 * Puts the frontend into a known state for a windowed demo test, with frame pacing driven by a
 * counter in memory, and returns it to defaults when the test ends.
 */
#include "window_testlib.h"

#include "app/frontend/frame_pacing.h"
#include "app/frontend/frame_present.h"
#include "app/frontend/frame_reports.h"
#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_window.h"
#include "app/frontend/present_shot.h"
#include "app/startup/runtime_settings.h"
#include "app/startup/startup.h"
#include "diagnostics/crash_handlers.h"
#include "e2e/rom_demo_testlib.h"
#include "platform/env.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"

namespace {

uint64_t fake_now = 1;
// Each reading moves time on by one tick, so a loop that polls until a deadline still ends.
uint64_t fake_counter() { return fake_now++; }
uint64_t fake_frequency() { return 1000000; }
// At 1,000,000 ticks a second, a 16 ms sleep adds 16,000 ticks and returns at once.
void fake_sleep(uint32_t ms) { fake_now += uint64_t(ms) * 1000; }
const PacerClock fake_clock = {fake_counter, fake_frequency, fake_sleep};

}  // namespace

void window_demo_begin() {
    // Earlier start-up runs in this program export the port ini's display keys.
    env_live_set("PS1_VELMORA_FILL_SCREEN", nullptr);
    env_live_set("PS1_VELMORA_OUTPUT_ASPECT", nullptr);
    rom_demo_power_on(false);
    runtime_settings_reset();
    host_frame_reset();
    frontend_frame_reset();
    frame_present_reset();
    frame_reports_reset();
    present_shot_reset();
    host_window_reset();
    exit_request_reset();
    headless = false;
    pacer_clock = &fake_clock;
    // Both periods become about 16.68 ms.
    guest_frame_ms = pacing_frame_ms = 1000.0 / 59.94;
}

void window_demo_end() {
    host_window_reset();
    frame_present_reset();
    frontend_frame_reset();
    present_shot_reset();
    exit_request_reset();
    ws_reset();
    pacer_clock_default();
    headless = false;
}

