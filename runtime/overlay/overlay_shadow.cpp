/*
 * Runs a native overlay function twice, first in the interpreter and then natively, and compares
 * the two end states. overlay_shadow_run records the interpreter's bus traffic as the machine's
 * real run, then replays it to the native code on a copied context. The verdict raises the
 * candidate's pass count or disqualifies it and stores a record. The static sh holds the settings
 * saved at entry; when a long jump skips the run's own tail, overlay_shadow_check and
 * overlay_shadow_end unwind from them. A separate path blacklists candidates whose code ranges are
 * written to.
 */
#include "runtime/overlay/overlay_shadow.h"

#include <cstring>

#include "runtime/trace/event_ring.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/scheduler.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/gte.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_accessors.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/overlay/overlay_loader.h"

namespace {

constexpr uint32_t CONTINUATION_STEPS = 8192;

// What a comparison turns off or may leave changed, put back on every way out.
struct SavedBlock {
    OverlayIrqSaved irq;
    int native_exec;
    uint32_t exec_mode;
    bool bail;
    uint32_t current_func;
    uint64_t cooldown_skips;
};

struct Shadow {
    bool in_shadow;
    int candidate = -1;   // under comparison in the native half
    uint64_t start_seq;
    bool abort;
    SavedBlock saved;
    ShadowStats stats;
    ShadowDivergence records[SHADOW_RECORDS_MAX];
    int record_count;
    ShadowCapture capture;
};

Shadow sh;

// State 2 marks a blacklisted candidate. Callers test for it first, so registered drops once per
// candidate, and the test here keeps it from going below zero.
void blacklist(NativeCandidate& c) {
    c.state = 2;
    OverlayCandidateStats& s = overlay_candidate_stats_mut();
    if (s.registered > 0) s.registered -= 1;
}

void disqualify(NativeCandidate& c) {
    c.device_touch = 1;
    c.diff_passes = 0;
}

// The first difference of the native end state n against the interpreter's i, in kind order.
// False when none.
bool compare(const CpuContext& n, const CpuContext& i, int64_t native_cycles, int64_t interp_cycles,
             ShadowDivergence* d) {
    auto found = [&](int32_t kind, int32_t index, uint32_t nv, uint32_t iv) {
        d->kind = kind;
        d->index = index;
        d->reg_native = nv;
        d->reg_interp = iv;
        return true;
    };
    if (n.pc != i.pc) return found(1, -1, n.pc, i.pc);
    for (int r = 0; r < 32; ++r)
        if (n.gpr[r] != i.gpr[r]) {
            d->reg = r;
            return found(2, r, n.gpr[r], i.gpr[r]);
        }
    if (n.hi != i.hi) {
        d->hi = 1;
        return found(3, -1, n.hi, i.hi);
    }
    if (n.lo != i.lo) {
        d->lo = 1;
        return found(4, -1, n.lo, i.lo);
    }
    for (int r = 0; r < 32; ++r)
        if (n.cop0[r] != i.cop0[r]) return found(5, r, n.cop0[r], i.cop0[r]);
    for (int r = 0; r < 32; ++r)
        if (n.gte_data[r] != i.gte_data[r]) return found(6, r, n.gte_data[r], i.gte_data[r]);
    for (int r = 0; r < 32; ++r)
        if (n.gte_ctrl[r] != i.gte_ctrl[r]) return found(7, r, n.gte_ctrl[r], i.gte_ctrl[r]);
    if (n.muldiv_ready_cycle != i.muldiv_ready_cycle)
        return found(8, -1, uint32_t(n.muldiv_ready_cycle), uint32_t(i.muldiv_ready_cycle));
    if (n.gte_ready_cycle != i.gte_ready_cycle)
        return found(9, -1, uint32_t(n.gte_ready_cycle), uint32_t(i.gte_ready_cycle));
    for (int r = 0; r < 33; ++r)
        if (n.load_delay[r] != i.load_delay[r]) return found(10, r, n.load_delay[r], i.load_delay[r]);
    if (n.load_delay_cursor != i.load_delay_cursor) return found(11, -1, n.load_delay_cursor, i.load_delay_cursor);
    if (n.last_load_reg != i.last_load_reg) return found(12, -1, n.last_load_reg, i.last_load_reg);
    if (n.pending_load_reg != i.pending_load_reg) return found(13, -1, n.pending_load_reg, i.pending_load_reg);
    if (n.pending_load_latency != i.pending_load_latency)
        return found(14, -1, n.pending_load_latency, i.pending_load_latency);
    // Elapsed cycles come last, so a timing difference is reported only when pc, registers and
    // pipeline state agree. The test uses all 64 bits while the record keeps the low 32: 40
    // against 42 gives kind 15 with those two values.
    if (native_cycles != interp_cycles) return found(15, -1, uint32_t(native_cycles), uint32_t(interp_cycles));
    return false;
}

// The capture keeps the registers of the first divergence since the last reset and ignores later
// ones. Records are added until the table is full, with a cap per address so that one function
// that keeps diverging cannot fill it.
void record(const ShadowDivergence& d, const CpuContext& n, const CpuContext& i) {
    if (!sh.capture.captured) {
        ShadowCapture& c = sh.capture;
        c.captured = true;
        c.addr = d.addr;
        std::memcpy(c.native_gpr, n.gpr, sizeof c.native_gpr);
        std::memcpy(c.interp_gpr, i.gpr, sizeof c.interp_gpr);
        c.native_hi = n.hi;
        c.native_lo = n.lo;
        c.interp_hi = i.hi;
        c.interp_lo = i.lo;
    }
    if (sh.record_count >= SHADOW_RECORDS_MAX) return;
    int same = 0;
    for (int k = 0; k < sh.record_count; ++k) same += sh.records[k].addr == d.addr;
    if (same < SHADOW_RECORDS_PER_ADDR) sh.records[sh.record_count++] = d;
}

// The module whose code was running charges its deferred cycles; none runs afterwards.
void flush_and_clear() {
    const OverlayFlushFn f = overlay_current_flush();
    // The pointer is cleared before the call, so a second pass through here finds null and does
    // not charge the same cycles again.
    overlay_current_flush_set(nullptr);
    if (f) f();
}

// For the normal ways out of overlay_shadow_run. exec_mode, bail_pending and current_func are left
// out, since here the values from the interpreter's real run stand; overlay_shadow_end is what
// puts their entry values back.
void restore_settings() {
    overlay_irq_restore(sh.saved.irq);
    overlay_native_exec_set(sh.saved.native_exec);
    sh.in_shadow = false;
}

}  // namespace

void overlay_shadow_run(CpuContext* C, int ci, uint32_t pc) {
    NativeCandidate& k = *overlay_candidate_at(ci);
    OverlayDispatchStats& ds = overlay_dispatch_stats();
    // 1. Settings of the comparison.
    sh.in_shadow = true;
    sh.start_seq = exception_seq();
    sh.saved = {overlay_irq_save(), overlay_native_exec() ? 1 : 0, exec_mode, bail_pending, current_func,
                ds.irq_skip_cooldown};
    overlay_irq_restore({1, 0, sh.saved.irq.poll_counter});
    overlay_native_exec_set(0);
    sh.abort = false;

    // 2-3. The interpreter half: the machine's real run, its bus traffic recorded.
    const CpuContext P = *C;
    const uint32_t ra = P.gpr[31];
    const uint64_t start = scheduler_now();
    bool recorded = false, complete = false;
    uint32_t trace_ops = 0;
    // Recording is tried only once the instruction cache is saved. If either step fails the
    // function must still run, because this is the guest's real execution, so the else branch does
    // it without a recording.
    if (icache_shadow_save() && lockstep_record_begin()) {
        recorded = true;
        dispatch_dynamic(C, pc, ra);
        bool irq = false;
        complete = lockstep_record_end(&trace_ops, &irq);
    } else {
        dispatch_dynamic(C, pc, ra);
    }
    ++sh.stats.shadow_calls;
    const CpuContext I = *C;
    const uint64_t interp_end = scheduler_now();
    // The interpreter may leave cycles deferred (or in the burst count). They belong to the real
    // clock: folded now, before the native half swaps in its own clock, they neither count as
    // the native half's cycles nor get lost when the real clock is put back.
    flush_deferred_cycles();

    // 5. Traffic that could not be recorded: the function ran once, in the interpreter.
    if (!recorded || !complete) {
        ++sh.stats.skipped_device;
        icache_shadow_end();
        restore_settings();
        return;
    }

    // 6. The native half on a copy of the entry state, its bus traffic answered by the recording:
    // it neither reads nor changes guest memory, which stays as the interpreter left it.
    CpuContext N = P;
    // These are the values after the interpreter half, not the entry values in sh.saved. They go
    // back after the replay, so the native half does not disturb what the real run produced.
    const OverlayFlushFn saved_flush = overlay_current_flush();
    const bool saved_bail = bail_pending;
    const uint32_t saved_func = current_func;
    const uint64_t saved_skips = ds.irq_skip_cooldown;
    const OverlayIrqSaved saved_irq = overlay_irq_save();
    OverlayBailRequest& bail = overlay_bail_request();
    const bool saved_request = bail.requested;
    bail.requested = false;
    bool native_ran = false, swapped = false, timed = false;
    uint64_t native_end = start;
    // Each step is tried only if the one before it worked. A failure at any of them leaves
    // native_ran false, which the verdict turns into kind 16.
    const bool replaying = lockstep_replay_begin();
    if (replaying) swapped = icache_shadow_swap() != 0;
    if (swapped) timed = time_override_begin(start) != 0;
    if (timed && gte_enhancements_suspend()) {
        native_ran = true;
        sh.candidate = ci;
        const uint32_t mode = exec_mode;
        if (overlay_current_flush()) overlay_current_flush()();
        overlay_current_flush_set(k.dll >= 0 && k.dll < OVERLAY_OWNER_MAX ? overlay_owner_flush(k.dll) : nullptr);
        exec_mode = 2;
        k.fn(&N);
        // Deferred cycles must be charged before time_override_end reads the native clock, or
        // cycle_native would come out short.
        if (overlay_current_flush()) overlay_current_flush()();
        overlay_current_flush_set(saved_flush);
        // The rest of the function the way the interpreter ran it.
        for (uint32_t n = 0; n < CONTINUATION_STEPS && N.pc != 0 && N.pc != ra && !bail.requested; ++n) {
            const uint32_t p = N.pc;
            // Zeroed first, so a call that sets no new pc ends the loop instead of running p
            // again.
            N.pc = 0;
            exec_mode = 3;
            bios_backend_call(&N, p, ra);
            exec_mode = mode;
        }
        sh.candidate = -1;
        exec_mode = mode;
        gte_enhancements_resume();
    }
    if (timed) native_end = time_override_end();
    bail.requested = saved_request;

    // 7. Everything of the replay back.
    icache_shadow_restore();
    uint32_t replay_ops = 0, mpc = 0, maddr = 0, mexp = 0, mact = 0;
    int32_t mkind = 0;
    const bool exact = replaying && lockstep_replay_end(&replay_ops, &mkind, &mpc, &maddr, &mexp, &mact);
    icache_shadow_end();
    overlay_current_flush_set(saved_flush);
    bail_pending = saved_bail;
    current_func = saved_func;
    ds.irq_skip_cooldown = saved_skips;
    overlay_irq_restore(saved_irq);
    const bool aborted = sh.abort;

    // 8-10. The verdict.
    ShadowDivergence d{};
    d.seq = sh.stats.shadow_calls;
    d.addr = k.addr;
    d.index = -1;
    d.reg = -1;
    d.ram_off = -1;
    d.cycle_native = int64_t(native_end - start);
    d.cycle_interp = int64_t(interp_end - start);
    d.trace_ops = trace_ops;
    d.replay_ops = replay_ops;
    d.trace_kind = mkind;
    d.trace_pc = mpc;
    d.trace_addr = maddr;
    d.trace_expected = mexp;
    d.trace_actual = mact;
    bool diverged;
    // When the bus traffic did not match the recording, the end states rest on different inputs
    // and are not compared. An abort gets kind 18 only when no other difference was found.
    if (!native_ran || !exact) {
        d.kind = 16;
        diverged = true;
    } else {
        diverged = compare(N, I, d.cycle_native, d.cycle_interp, &d);
        if (!diverged && aborted) {
            d.kind = 18;
            diverged = true;
        }
    }
    if (!diverged) {
        if (k.diff_passes < 32) ++k.diff_passes;
    } else {
        disqualify(k);
        ++sh.stats.divergences;
        // An abort request blacklists whatever the kind of divergence, while a plain difference
        // only disqualifies. The state test keeps registered from being lowered twice.
        if (aborted && k.state != 2) {
            blacklist(k);
            overlay_loader_note("blacklist shadow scheduler divergence 0x%08X", k.addr);
        }
        record(d, N, I);
    }
    restore_settings();
}

// Pending cycles are charged on each exception exit, with or without a comparison. The comparison
// ends only if its start_seq is not below the sequence passed in: with start_seq 7, an exit
// carrying 7 ends it and one carrying 8 leaves it running.
void overlay_shadow_check(uint64_t exception_seq) {
    flush_and_clear();
    if (sh.in_shadow && sh.start_seq >= exception_seq) overlay_shadow_end();
}

void overlay_shadow_end() {
    flush_and_clear();
    if (!sh.in_shadow) return;
    // A long jump left the comparison half done: undo what it set and disqualify its candidate.
    NativeCandidate* k = sh.candidate >= 0 ? overlay_candidate_at(sh.candidate) : nullptr;
    if (k != nullptr) disqualify(*k);
    gte_enhancements_resume();
    time_override_end();
    icache_shadow_end();
    lockstep_abort();
    ++sh.stats.escapes;
    if (k != nullptr) {
        ++sh.stats.escapes_native;
        geometry_correction_resume();
    }
    sh.candidate = -1;
    overlay_native_exec_set(sh.saved.native_exec);
    overlay_irq_restore(sh.saved.irq);
    exec_mode = sh.saved.exec_mode;
    bail_pending = sh.saved.bail;
    current_func = sh.saved.current_func;
    overlay_dispatch_stats().irq_skip_cooldown = sh.saved.cooldown_skips;
    sh.in_shadow = false;
}

bool overlay_shadow_abort_request() {
    if (!sh.in_shadow) return false;
    sh.abort = true;
    return true;
}

bool overlay_in_shadow() { return sh.in_shadow; }
int overlay_shadow_candidate() { return sh.candidate; }

int overlay_selfmod_blacklist(uint32_t address, uint32_t size) {
    int depth = 0;
    overlay_region_stack_get(&depth, nullptr);
    // The mask drops the top three address bits, so 0x80010004 becomes 0x00010004; candidate
    // ranges are compared unmasked and so must already be in that form. The 64-bit sums cannot
    // wrap at the end of the address space.
    const uint64_t a0 = address & 0x1FFFFFFFu, a1 = a0 + size;
    for (int level = 0; level < depth; ++level) {
        NativeCandidate* c = overlay_candidate_at(overlay_region_at(level));
        if (c == nullptr || c->state == 2) continue;
        for (int r = 0; r < c->nranges; ++r) {
            const uint64_t s = c->range_start[r], e = s + c->range_len[r];
            // Ranges are half-open: a 4-byte write at 0x10004 hits a range of 0x100 bytes from
            // 0x10000, while one at 0x10100 starts just past its end and does not.
            if (a0 >= e || s >= a1) continue;
            OverlayDispatchStats& ds = overlay_dispatch_stats();
            ++ds.selfmod_blacklisted;
            blacklist(*c);
            ds.last_write_pc = last_store_pc;
            ds.last_write_addr = address;
            ds.last_write_size = size;
            overlay_loader_note("blacklist self-mod entry 0x%08X (write 0x%08X)", c->addr, address);
            break;
        }
    }
    return depth;
}

const ShadowStats& overlay_shadow_stats() { return sh.stats; }
int overlay_shadow_record_count() { return sh.record_count; }
const ShadowDivergence* overlay_shadow_record(int i) {
    return i >= 0 && i < sh.record_count ? &sh.records[i] : nullptr;
}
const ShadowCapture& overlay_shadow_capture() { return sh.capture; }

// Zeroes the fields except candidate, which returns to -1. The saved settings go too, so a
// comparison must not be in progress.
void overlay_shadow_reset() { sh = Shadow{}; }
