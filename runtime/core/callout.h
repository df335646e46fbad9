// Calls out of interpreted code: the interpreter's JAL and JALR hand the callee to translated
// code, a native overlay module or the BIOS backend as a nested host call and resume at the
// return address when it came back as the guest expects.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/trace/parity_trace.h"
#include "runtime/translate/xlate_hook.h"

extern int32_t call_out_status;   // 11 bail latch, 12 left a PC, 13 returned to the expected address

bool interp_needs_interp_target(uint32_t target);
int32_t interp_call_out(CpuContext* cpu, uint32_t target, uint32_t ret, uint32_t* next);
bool interp_call_return_check(CpuContext* cpu, uint32_t ret, uint32_t sp_at_call);
int32_t interp_call_resume(CpuContext* cpu, uint32_t ret, uint32_t* next);

// The interpreter's call logic after JAL / JALR (link written, delay slot run).
int32_t interp_jal_call(CpuContext* cpu, uint32_t pc, uint32_t target, uint32_t* next);
int32_t interp_jalr_call(CpuContext* cpu, uint32_t pc, uint32_t target, uint32_t rd, uint32_t* next);

// The call-watch window (armed while lo < hi): JALRs at a site inside it are recorded.
extern uint32_t call_watch_lo, call_watch_hi;
inline bool interp_call_watched(uint32_t site) {
    return call_watch_lo < call_watch_hi && site >= call_watch_lo && site < call_watch_hi;
}

// A target found with no translated row under the dispatch tables in force then
// (dispatch_tables_serial); tables 0: none yet.
struct CallJumpMemo {
    uint32_t target = 0;
    uint32_t tables = 0;
};

// Whether the call rules of a JAL (rd 31) or JALR (jalr, link register rd) at pc would only
// come to running the callee at target in place, with nothing else done on the way: no string
// hook, thread trace or call watch is on, no overlay hook is armed and no translated row names
// the target (then the nested call finds none and the callee is interpreted). Such a call is a
// plain jump; anything else goes through the rules above. The row look-up is kept in memo.
inline bool interp_call_is_jump(uint32_t pc, uint32_t target, uint32_t rd, bool jalr, CallJumpMemo& memo) {
    if (jalr && interp_call_watched(pc)) return false;
    if (rd != 0 && (xlate_apply.load(std::memory_order_relaxed) || xlate_capture.load(std::memory_order_relaxed) ||
                    parity_trace_enabled()))
        return false;
    if (rd != 31) return true;
    if (overlay_hook_armed) return false;
    if (memo.target == target && memo.tables == dispatch_tables_serial) return true;
    // The nested call counts the calls of one watched function itself (nested_static_call).
    if (target == WATCHED_CALL_PC || translated_row_at(target)) return false;
    memo = CallJumpMemo{target, dispatch_tables_serial};
    return true;
}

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
