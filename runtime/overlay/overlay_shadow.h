// Shadow comparison of native overlay code: the interpreter runs a candidate's function for real
// while its bus traffic is recorded, then the native function is replayed against that
// recording on a copy of the entry state, and the two end states are compared. A candidate that
// diverges never runs natively again; one whose comparison saw an interrupt or SYSCALL is
// blacklisted. Also the blacklist of native code written while it runs.
#pragma once
#include <cstdint>

#include "runtime/overlay/overlay_runtime.h"

struct CpuContext;

// The comparison of candidate ci called at pc; the guest has run the function when it returns.
void overlay_shadow_run(CpuContext* cpu, int ci, uint32_t pc);
void overlay_shadow_check(uint64_t exception_seq);   // on every exception exit
// An interrupt or SYSCALL arrived: true (and the abort flag raised) while a comparison runs, so
// that the caller leaves the guest's state alone.
bool overlay_shadow_abort_request();
void overlay_shadow_end();                           // the run loop's escape left a comparison
bool overlay_in_shadow();                            // a comparison is in progress
int overlay_shadow_candidate();                      // candidate of the native half now, -1 none

// A guest write of size bytes at address: blacklists every candidate on the native region stack
// whose ranges it overlaps. Returns the stack depth.
int overlay_selfmod_blacklist(uint32_t address, uint32_t size);

// What differed, first difference of the kinds in order.
struct ShadowDivergence {
    uint64_t seq;
    uint32_t addr;
    int32_t kind;
    int32_t index;
    int64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};
constexpr int SHADOW_RECORDS_MAX = 512;
constexpr int SHADOW_RECORDS_PER_ADDR = 16;

struct ShadowStats {
    uint64_t shadow_calls;
    uint64_t divergences;
    uint64_t skipped_device;
    uint32_t escapes;
    uint32_t escapes_native;
};
const ShadowStats& overlay_shadow_stats();
int overlay_shadow_record_count();
const ShadowDivergence* overlay_shadow_record(int i);   // oldest first; null out of range

// The first divergence of the process: the registers of both end states.
struct ShadowCapture {
    bool captured;
    uint32_t addr;
    uint32_t native_gpr[32], interp_gpr[32];
    uint32_t native_hi, native_lo, interp_hi, interp_lo;
};
const ShadowCapture& overlay_shadow_capture();

void overlay_shadow_reset();
