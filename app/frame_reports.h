// Host frame reports: the frame report, the runtime performance diagnostics, the FPS telemetry,
// the stack sample, the capture tick and the autocompile completion poll; the frame-end stamp
// and the post-load probe.
#pragma once
#include <cstdint>

void frame_reports_run();                       // all reports of one host frame, in their order
bool perf_diagnostics_on();                     // the runtime performance diagnostics run
void perf_diagnostics_add_pacer_ticks(uint64_t ticks);
void frame_report_add_pacer_ticks(uint64_t ticks);
void frame_end_stamp();
void post_load_probe_frame(int turbo, int presented);
