// Host frame reports: the periodic frame report, the runtime performance diagnostics with the
// optional benchmark window, the FPS telemetry (window title, on-screen text, stderr) and the
// stack sample, then the timed capture tick and autocompile poll. Every report is off unless
// its environment variable turns it on; each is read once, on the first frame. Times come from
// the pacer clock.
#pragma once
#include <cstddef>
#include <cstdint>

void frame_reports_run();                       // all reports of one host frame, in their order
bool perf_diagnostics_on();                     // the runtime performance diagnostics run
void perf_diagnostics_add_pacer_ticks(uint64_t ticks);
void frame_report_add_pacer_ticks(uint64_t ticks);
void frame_end_stamp();                         // the end of a host frame (guest work starts)
void fps_telemetry_toggle();
void fps_telemetry_restart();                   // the next sample starts afresh (state loads)
// Netplay timing: one admission with its wait and guest ticks.
void netplay_timing_add(uint64_t wait_ticks, uint64_t guest_ticks);

// PSX_RUNTIME_PERF_DIAG_MS: a whole decimal number, clamped to 250..600000; false when invalid.
bool perf_diag_interval_parse(const char* text, uint32_t* ms);
// PSX_BENCH_WINDOW "start:end", start >= 1 and end > start; false when invalid.
bool bench_window_parse(const char* text, uint64_t* start, uint64_t* end);

// Stack samples (frame, KiB) every 128 frames, 512 kept.
struct StackSample {
    uint32_t frame, kib;
};
void stack_samples_get(uint32_t* last_frame, uint32_t* last_kib, uint32_t* peak_kib, uint64_t* count);
int stack_sample_at(uint64_t n, StackSample* out);   // 1 when sample n is still held

void frame_reports_reset();   // every report unread and off (tests)
