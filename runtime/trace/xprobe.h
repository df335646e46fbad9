// Boundary probe: records crossings between native overlay code and guest code to a list of
// watched guest targets, keeps per-frame summaries, and stops the emulation (fatal stop) the
// first time an armed threshold of crossings per frame or host stack is passed. Also the JSON
// of the three per-frame dispatch counters the dispatcher keeps.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

// One crossing (direction 0 before the guest call, 1 after it); returns at once unless the
// target is watched. May not return (the trip's fatal stop).
void xprobe_boundary_crossing(CpuContext* cpu, uint32_t target, uint32_t site, int direction);
// Whether the physical address is watched; reads PSX_XPROBE_WATCH on first use unless a list
// was set.
bool xprobe_watch_match(uint32_t address);
// Replaces the watch list (separators: tabs, spaces, commas, semicolons; numbers in any base;
// at most 32; stops at the first token that is not a number). Null clears it.
void xprobe_watch_set(const char* text);
bool xprobe_watch_get(uint32_t index, uint32_t* address);
uint32_t xprobe_watch_count();
// Sets the thresholds (0 = off) and clears the tripped flag.
void xprobe_arm(int32_t frame_trip, int32_t stk_kb_trip, int32_t warmup);
// The probe's report object; pushes the running frame's summary first. Returns the length.
size_t xprobe_report_json(char* buffer, size_t size);
// The three dispatch counters, each as a "name": {...}, line. Returns the length.
size_t dispatch_counters_json(char* buffer, size_t size);

// Whether the interpreter's call/return watch window is armed (low < high).
bool callret_watch_active();

void xprobe_reset();   // power-on: no list (environment read again), empty rings, thresholds off
