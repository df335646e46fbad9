// Calls out of interpreted code: the interpreter's JAL and JALR hand the callee to translated
// code, a native overlay module or the BIOS backend as a nested host call and resume at the
// return address when it came back as the guest expects.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

extern int32_t call_out_status;   // 11 bail latch, 12 left a PC, 13 returned to the expected address

bool interp_needs_interp_target(uint32_t target);
int32_t interp_call_out(CpuContext* cpu, uint32_t target, uint32_t ret, uint32_t* next);
bool interp_call_return_check(CpuContext* cpu, uint32_t ret, uint32_t sp_at_call);
int32_t interp_call_resume(CpuContext* cpu, uint32_t ret, uint32_t* next);

// The interpreter's call logic after JAL / JALR (link written, delay slot run).
int32_t interp_jal_call(CpuContext* cpu, uint32_t pc, uint32_t target, uint32_t* next);
int32_t interp_jalr_call(CpuContext* cpu, uint32_t pc, uint32_t target, uint32_t rd, uint32_t* next);
// Whether the call rules of a JAL (rd 31) or JALR (jalr, link register rd) at pc would only
// come to running the callee at target in place, with nothing else done on the way: no string
// hook, thread trace or call watch is on, no overlay hook is armed and no translated row names
// the target. Such a call is a plain jump; anything else goes through the rules above.
bool interp_call_is_jump(uint32_t pc, uint32_t target, uint32_t rd, bool jalr);

// Call-watch window and ring ("callret_watch").
struct CallWatchRecord {
    uint64_t cyc;
    uint32_t f, pc, tgt;
    uint32_t sp_b, ra_b, s0_b, s3_b;
    uint32_t path;
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
    uint32_t bail, rfe, esc, in_exc;
    uint32_t dstatic, dblocks, dexc;
    uint32_t last_func;
};
constexpr int CALL_WATCH_RING = 64;
void interp_call_watch_set(uint32_t lo, uint32_t hi);   // arms when lo < hi; resets the total
uint64_t interp_call_watch_total();
void interp_call_watch_range(uint32_t* lo, uint32_t* hi);   // the window as set (null outputs skipped)
const CallWatchRecord* interp_call_watch_ring();
int32_t interp_call_watch_begin(CpuContext* cpu, uint32_t site_pc, uint32_t target);
void interp_call_watch_end(int32_t slot, CpuContext* cpu, uint32_t path);

void callout_reset();
