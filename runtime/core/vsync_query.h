// Native run of the title's VSync-query routine. In its query form (a0 = -1) the routine reads
// GPUSTAT and root counter 1 into registers it then overwrites, and returns the VBlank counter
// variable; the native run does exactly what the translated routine does to guest-visible state
// (registers, stack words, cycles, load-delay bookkeeping, instruction-cache fetches, interrupt
// checks) without reading the two device registers. Optionally, while the CD-ROM loads, it first
// jumps guest time to the next device event when called from a configured return address.
// Nothing in this system registers the routine, so in the product the query runs as guest code.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

constexpr uint32_t VSYNC_QUERY_MAX_SITES = 48;

struct VsyncQueryStats {
    uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
    uint64_t horizon_hits, horizon_cycles, extra_horizon_hits, extra_horizon_cycles;
};

void vsync_query_register(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr, uint32_t timer1_ptr_addr,
                          uint32_t timer1_cache_addr);
// 1 when the registered VSync-query routine starts at pc and has run natively; else 0.
int vsync_query_hle_try(CpuContext* cpu, uint32_t pc);
// 1: ran natively, cpu.pc holds the return address. 0: run the guest routine.
int vsync_query_hle_run(CpuContext* cpu, uint32_t pc, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                        uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);

int vsync_query_set_enabled(int flag);
int vsync_query_set_horizon(int flag);
int vsync_query_set_extra_horizon(int flag);
int vsync_query_set_horizon_any(int flag);
// vsync_query_add_horizon_site and vsync_query_add_extra_horizon_site: core_setup.h.

int vsync_query_stats_json(char* buffer, size_t size);      // the counters as JSON members
void vsync_query_horizon_stats(uint64_t* hits, uint64_t* cycles);   // both lists summed; either may be null
VsyncQueryStats vsync_query_stats();

void vsync_query_reset();   // power-on: nothing registered, switches at their defaults, no sites
