// Dynamic resolution on the host side: start-up chooses the level range and whether the
// governors run, the host frame feeds the governor that matches the rendering mode
// (dynres_governor.h on the emulation thread, rt_dynres.h with the render thread) and carries
// the level it answers out through the OpenGL renderer's rescale.
//
// The render-thread governor needs nothing called from the render thread: it reads what frame
// generation already publishes (framegen_get_stats: generated frames and their time, CPU and GPU
// time and GPU-timed frames; framegen_cost_snapshot: the per-generation cost samples) and the
// producer's wait totals of render_thread_stats.
#pragma once
#include <cstdint>
#include <cstdio>

#include "app/frontend/dynres_governor.h"
#include "app/frontend/rt_dynres.h"

bool dynres_enabled();
// Both governors cleared, then (with an OpenGL context and a ceiling above 1) set up from the
// minimum-resolution setting, PSX_DYNRES_FORCE and PSX_DYNRES_TRACE; prints what it chose.
void setup_dynamic_resolution();
// Both governors from floor to ceiling, starting at the ceiling; on when floor < ceiling.
// PSX_DYNRES_FORCE (a positive level) turns it on with that level forced (clamped to the range).
void dynres_start(int floor, int ceiling);
// Rescales to level when it differs from the current scale, timing the switch.
void dynres_apply_level(int level);
double dynres_long_frame_factor();   // a frame longer than this x period is long
double dynres_now_s();               // the performance counter in seconds (the governors' clock)

// The last level step dynres_apply_level carried out, taken once by the host frame's trace.
struct DynresStep {
    int32_t from, to;
    double ms;
};
bool dynres_take_step(DynresStep* out);
std::FILE* dynres_trace_file();      // null unless PSX_DYNRES_TRACE opened one
double dynres_trace_start_s();
double dynres_switch_total_s();
double dynres_last_interval_ms();    // the frame time around the last step, for the query
void dynres_set_last_interval_ms(double ms);

void dynres_reset();   // power-on: off, governors cleared, trace closed (tests)
