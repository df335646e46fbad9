/*
 * Decides for each JAL and JALR of interpreted code whether the callee runs as a nested host call
 * or by simply moving cpu.pc. Unless a plain jump is forced, both entry points try translated
 * code, then an overlay module, then interpretation in place, and last the BIOS backend. They
 * return 1 when the interpreter must go on at cpu.pc, and 0 when the callee has finished and *next
 * holds the return address. A host callee reports through shared state: cpu.pc stays 0 after a
 * normal return, and bail_pending is set when the return did not match the call.
 */
#include "runtime/core/callout.h"

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/precise_slices.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/trace/parity_trace.h"
#include "runtime/translate/xlate_hook.h"

int32_t call_out_status = 0;
uint32_t call_watch_lo = 0, call_watch_hi = 0;

namespace {

struct CallWatch {
    uint64_t total;
    CallWatchRecord ring[CALL_WATCH_RING];
} watch{};

constexpr uint32_t RA = 31, SP = 29;

// JAL and JALR never leave interpreted code while lockstep replays, a precise slice runs or the
// call site lies inside an interpreter range run.
bool plain_jump_only(uint32_t pc) {
    return lockstep_stepping != 0 || slice_active != 0 || interp_pc_in_range(pc);
}

// The callee is interpreted in place when it has no translation: a host call would only nest
// another interpreter run on the host stack for every guest call level.
bool interpret_callee(uint32_t target) {
    // A target that needs interpreting still falls through to the translated look-up when its
    // first word is no plausible instruction.
    if (interp_needs_interp_target(target) && insn_plausible(interp_fetch_word(target & 0x1FFFFFFC)))
        return true;
    return !translated_code_at(target);
}

// After a translated or native callee ran as a host call: 1 when control goes on at cpu.pc,
// else the resume at the return address (0 with *next = ret). *path_out gets the path offset
// 0 (latch), 1 (left a PC), 2 (escaped) or 3 (resumed; *resume the resume result).
int32_t after_nested_call(CpuContext* cpu, uint32_t ret, uint32_t sp, uint32_t* next, uint32_t* path_out,
                          int32_t* resume) {
    // The latch is tested before cpu.pc because a bail sets both, and would otherwise be reported
    // as path 1.
    if (bail_pending) {
        *path_out = 0;
        return 1;
    }
    if (cpu->pc != 0) {
        *path_out = 1;
        return 1;
    }
    if (interp_call_return_check(cpu, ret, sp)) {
        *path_out = 2;
        return 1;
    }
    *path_out = 3;
    *resume = interp_call_resume(cpu, ret, next);
    return *resume;
}

}  // namespace

bool interp_needs_interp_target(uint32_t target) {
    uint32_t phys = target & 0x1FFFFFFF;
    if (phys >= GUEST_RAM_CAPACITY) return false;
    // Kernel addresses below 0x10000, mirrors included, are answered false without asking
    // text_addr_needs_interp.
    if ((phys & ram_mirror_mask) < 0x10000) return false;
    return text_addr_needs_interp(target) != 0;
}

int32_t interp_call_out(CpuContext* cpu, uint32_t target, uint32_t ret, uint32_t* next) {
    cpu->pc = 0;
    int32_t saved_phase = exec_phase;
    exec_phase = 3;
    bios_backend_call(cpu, target, ret);
    exec_phase = saved_phase;
    if (bail_pending) {
        call_out_status = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        call_out_status = 12;
        return 1;
    }
    call_out_status = 13;
    cpu->pc = ret;
    int32_t r = interp_call_resume(cpu, ret, next);
    if (r != 0) return 1;
    // The resume put back the ret stored above, so the PC is zeroed again to show that nothing is
    // left to follow.
    cpu->pc = 0;
    *next = ret;
    return 0;
}

// Compares SP and RA with their values at the call. False means the callee really returned; true
// means control goes on at cpu.pc with the latch set.
bool interp_call_return_check(CpuContext* cpu, uint32_t ret, uint32_t sp_at_call) {
    if (bail_pending) {
        // A pending bail ends in the frame it was heading for. SP must match as well as the PC,
        // since a recursive function reaches the same ret at several stack depths.
        if (cpu->pc == ret && cpu->gpr[SP] == sp_at_call) {
            bail_resolved += 1;
            bail_pending = false;
            cpu->pc = 0;
            return false;
        }
        return true;
    }
    if (cpu->gpr[SP] == sp_at_call && cpu->gpr[RA] == ret) return false;
    bail_pending = true;
    bail_first += 1;
    bail_record(ret, sp_at_call, cpu->gpr[RA], cpu->gpr[SP]);
    cpu->pc = cpu->gpr[RA];
    return true;
}

// Runs the interrupt check at the return address, then tells whether the guest is still there. A
// result of 0 leaves cpu.pc as it was on entry and sets *next.
int32_t interp_call_resume(CpuContext* cpu, uint32_t ret, uint32_t* next) {
    uint32_t kept = cpu->pc;
    cpu->pc = ret;
    insns_at_last_check = dirty_counters.dirty_ram_insns;
    if (!irq_check_unmoved(ret)) {
        uint32_t saved_resume = dirty_safe_resume_pc, saved_site = safe_point_site;
        dirty_safe_resume_pc = ret;
        safe_point_site = 5;
        check_interrupts_core(cpu);
        dirty_safe_resume_pc = saved_resume;
        safe_point_site = saved_site;
    }
    if (bail_pending) return 1;
    if (cpu->pc == 0) {
        cpu->pc = ret;
        dirty_counters.pc_restores += 1;
    }
    // Only the physical address counts: 0x80012340 and 0xA0012340 differ by 0x20000000, which the
    // mask removes.
    if ((cpu->pc ^ ret) & 0x1FFFFFFF) return 1;
    cpu->pc = kept;
    *next = ret;
    return 0;
}

int32_t interp_jal_call(CpuContext* cpu, uint32_t pc, uint32_t target, uint32_t* next) {
    // Interpreted calls never pass the dispatcher's function-entry hook: the string hook and the
    // thread-transition trace see the call here.
    xlate_string_hook(cpu, target);
    if (parity_trace_enabled()) parity_record(0, target, cpu->gpr[RA], cpu->gpr[SP], target, guest_read32_thunk, cpu);
    if (plain_jump_only(pc)) {
        cpu->pc = target;
        return 1;
    }
    // The delay slot at pc + 4 has already run, so a call at 0x80010000 returns to 0x80010008.
    const uint32_t ret = pc + 8;
    const uint32_t sp = cpu->gpr[SP];
    uint32_t path;
    int32_t resume;
    cpu->pc = 0;
    if (nested_static_call(cpu, target)) return after_nested_call(cpu, ret, sp, next, &path, &resume);
    cpu->pc = 0;
    if (overlay_interp_hook(cpu, target)) return after_nested_call(cpu, ret, sp, next, &path, &resume);
    if (interpret_callee(target)) {
        cpu->pc = target;
        return 1;
    }
    return interp_call_out(cpu, target, ret, next);
}

int32_t interp_jalr_call(CpuContext* cpu, uint32_t pc, uint32_t target, uint32_t rd, uint32_t* next) {
    // With rd 0 no return address is kept, so this is a jump and the call hooks are passed over.
    if (rd != 0) {
        xlate_string_hook(cpu, target);
        if (parity_trace_enabled())
            parity_record(0, target, cpu->gpr[RA], cpu->gpr[SP], target, guest_read32_thunk, cpu);
    }
    int32_t slot = interp_call_watch_begin(cpu, pc, target);
    const uint32_t ret = pc + 8;
    const uint32_t sp = cpu->gpr[SP];
    int32_t result;
    uint32_t path;
    uint32_t offset;
    int32_t resume = 0;
    if (plain_jump_only(pc)) {
        cpu->pc = target;
        path = 1;
        result = 1;
    } else if (rd != RA) {
        // The return check wants ret in RA, which a link in another register does not provide, so
        // the target is followed in place.
        cpu->pc = target;
        path = 14;
        result = 1;
    } else if ((cpu->pc = 0, nested_static_call(cpu, target))) {
        result = after_nested_call(cpu, ret, sp, next, &offset, &resume);
        // Offset 3 packs the resume result into bit 8: path 5 is a completed return, 261 (5 + 256)
        // one that went elsewhere. Offsets 0 to 2 give 2 to 4.
        path = offset == 3 ? 5 + 256 * uint32_t(resume) : 2 + offset;
    } else if ((cpu->pc = 0, overlay_interp_hook(cpu, target))) {
        result = after_nested_call(cpu, ret, sp, next, &offset, &resume);
        path = offset == 3 ? 10 + 256 * uint32_t(resume) : 7 + offset;
    } else if (interpret_callee(target)) {
        cpu->pc = target;
        path = 14;
        result = 1;
    } else {
        result = interp_call_out(cpu, target, ret, next);
        // The status stays 13 even when the resume moved control, so the result separates the two
        // cases as 13 and 269.
        path = uint32_t(call_out_status) + (call_out_status == 13 && result == 1 ? 256 : 0);
    }
    interp_call_watch_end(slot, cpu, path);
    return result;
}

// Only the total restarts. Old records stay in the ring until overwritten, so a reader must go by
// the total.
void interp_call_watch_set(uint32_t lo, uint32_t hi) {
    call_watch_lo = lo;
    call_watch_hi = hi;
    watch.total = 0;
}

uint64_t interp_call_watch_total() { return watch.total; }
void interp_call_watch_range(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = call_watch_lo;
    if (hi) *hi = call_watch_hi;
}
const CallWatchRecord* interp_call_watch_ring() { return watch.ring; }

int32_t interp_call_watch_begin(CpuContext* cpu, uint32_t site_pc, uint32_t target) {
    if (!interp_call_watched(site_pc)) return -1;
    // The mask needs a power-of-two ring size: at total 65 the slot is 1, and the record taken at
    // total 1 is replaced.
    int32_t slot = int32_t(watch.total & (CALL_WATCH_RING - 1));
    watch.total += 1;
    CallWatchRecord& w = watch.ring[slot];
    w = CallWatchRecord{};
    w.cyc = scheduler_now();
    w.f = current_frame();
    w.pc = site_pc;
    w.tgt = target;
    w.sp_b = cpu->gpr[SP];
    w.ra_b = cpu->gpr[RA];
    w.s0_b = cpu->gpr[16];
    w.s3_b = cpu->gpr[19];
    // The three delta fields hold the starting counters until interp_call_watch_end subtracts
    // them. Unsigned subtraction stays right across a wrap: 2 - 0xFFFFFFFF is 3.
    w.dstatic = uint32_t(static_hits);
    w.dblocks = uint32_t(dirty_counters.dirty_ram_blocks);
    w.dexc = uint32_t(exception_seq());
    return slot;
}

void interp_call_watch_end(int32_t slot, CpuContext* cpu, uint32_t path) {
    if (slot < 0) return;
    CallWatchRecord& w = watch.ring[slot];
    w.path = path;
    w.pc_a = cpu->pc;
    w.ra_a = cpu->gpr[RA];
    w.sp_a = cpu->gpr[SP];
    w.s0_a = cpu->gpr[16];
    w.s3_a = cpu->gpr[19];
    w.v0_a = cpu->gpr[2];
    w.bail = bail_pending ? 1 : 0;
    w.rfe = 0;   // the exception-return request is not visible outside the exception code yet
    w.esc = 0;
    w.in_exc = in_exception() ? 1 : 0;
    w.dstatic = uint32_t(static_hits) - w.dstatic;
    w.dblocks = uint32_t(dirty_counters.dirty_ram_blocks) - w.dblocks;
    w.dexc = uint32_t(exception_seq()) - w.dexc;
    w.last_func = current_func;
}

void callout_reset() {
    call_out_status = 0;
    watch = CallWatch{};
    call_watch_lo = call_watch_hi = 0;
}
