// Precise slices. The common path (not armed, or the next event well beyond the block) is a few
// loads and one compare; everything else happens only when a slice actually runs.
#include "runtime/core/precise_slices.h"

#include <cstdlib>

#include "platform/env.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/seam_log.h"
#include "runtime/core/slice_diag.h"
#include "runtime/devices/irq.h"

int32_t slice_active = 0;

namespace {

SliceStats st{};
EnvSwitch always_env{"PSX_PRECISE_ALWAYS", EnvRule::FirstChar1};
int64_t margin_cache = -1;   // -1 unread

// Reads the variable once and caches it. Unset, non-numeric and negative values all give a margin
// of 0.
uint32_t slice_margin() {
    if (margin_cache < 0) {
        const std::string v = env_string("PSX_PRECISE_MARGIN");
        const int m = v.empty() ? 0 : std::atoi(v.c_str());
        margin_cache = m < 0 ? 0 : m;
    }
    return uint32_t(margin_cache);
}

// An interrupt needs a pending source, the global enable (SR bit 0) and its own mask bit. Device
// interrupts share mask bit 0x400, while the software bits 0x300 are already masked in sw. With a
// device pending, SR 0x401 delivers and SR 0x001 does not; with Cause 0x100, SR 0x101 delivers
// without any device.
bool deliverable(const CpuContext* cpu) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    const uint32_t sw = sr & cpu->cop0[COP0_CAUSE] & 0x300;
    if (((i_stat & i_mask) | sw) == 0 || in_exception() || (sr & 1) == 0) return false;
    return ((sr & 0x400) | sw) != 0;
}

// Inside the game window a PC qualifies only if it must be interpreted or has a table entry. The
// middle of a translated block has neither, so a slice cannot hand over there.
bool dispatchable(uint32_t pc) {
    return !guest_in_game_window(pc) || text_addr_needs_interp(pc) || game_table_has_entry(pc);
}

// Takes the interrupt with pc as the resume PC; returns where the slice goes on.
uint32_t take_interrupt(CpuContext* cpu, uint32_t pc) {
    // The interrupt state is recorded before the check runs, so the statistics show what led to
    // it.
    st.slice_committed = pc;
    st.slice_istat = i_stat;
    st.slice_imask = i_mask;
    st.slice_sr = cpu->cop0[COP0_SR];
    cpu->pc = pc;
    const uint32_t saved_site = safe_point_site;
    safe_point_site = 7;
    dirty_safe_resume_pc = pc;
    insns_at_last_check = dirty_counters.dirty_ram_insns;
    check_interrupts_core(cpu);
    // A zero PC is no place to go on from, so the slice falls back to the resume PC and counts the
    // repair.
    if (cpu->pc == 0) {
        cpu->pc = pc;
        dirty_counters.pc_restores += 1;
    }
    dirty_safe_resume_pc = 0;
    safe_point_site = saved_site;
    st.slice_irq_taken += 1;
    return cpu->pc;
}

}  // namespace

void precise_slice_env_init() {
    seam_note("precise_slice_env_init");   // start-up order stays observable
    precise_slices_armed = env_truth(env_string("PSX_PRECISE_SLICE").c_str(), EnvRule::FirstChar1);
}

// The tests that decline a slice come first and change no machine state. Once past them, every way
// out of the loop is a break, so stage 5 always puts back the saved flags and deferral depth.
int32_t precise_slice_check(CpuContext* cpu, uint32_t block_pc, uint32_t block_length, int32_t force) {
    // 1.
    if (!precise_slices_armed || slice_active != 0 || in_exception()) return 0;
    // 2.
    const uint32_t until = cycles_to_next_event();
    const bool entry_deliverable = deliverable(cpu);
    if (!force && !entry_deliverable && !env_switch(always_env)) {
        // The sum is 64-bit and saturates, so a huge length cannot wrap to a small limit. A block
        // of 10 with margin 5 gives 15: an event 15 cycles away runs a slice, one 16 away does
        // not.
        const uint64_t reach = uint64_t(block_length) + slice_margin();
        const uint32_t limit = reach > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(reach);
        if (until > limit) return 0;
    }
    // 3.
    st.slice_entry_deliverable = entry_deliverable ? 1 : 0;
    st.slice_fired += 1;
    cpu->pc = block_pc;
    const int32_t saved_active = slice_active, saved_in_interp = in_interpreter, saved_phase = exec_phase;
    // slice_active also makes a nested precise_slice_check return 0 at its first test.
    slice_active = in_interpreter = exec_phase = 1;
    // The enclosing translated function defers its charges; the slice keeps the clock current
    // instead, so that devices reach their event at the instruction where it falls due.
    const int32_t saved_depth = deferral_depth;
    deferral_depth = 0;
    flush_deferred_cycles();
    st.slice_block = st.slice_first_pc = block_pc;
    st.slice_first_insn = interp_fetch_word(block_pc);
    st.exit_pc = block_pc;
    st.dirty = text_addr_needs_interp(block_pc) ? 1 : 0;
    st.in_text = guest_in_game_window(block_pc) ? 1 : 0;
    st.reason = SLICE_RUNNING;
    st.iter = st.dispatchable = st.want = 0;
    // Once set, the loop stops looking for interrupts and only seeks a PC to hand over at, so a
    // slice takes at most one interrupt.
    bool taken = false;
    // This reason stands only if the loop runs out of iterations; each break stores its own.
    uint32_t n = 0, pc = block_pc, reason = SLICE_ITERATIONS;
    bool want = false;
    // 4.
    while (n < SLICE_MAX_ITERATIONS) {
        n += 1;
        // Catches an interrupt already deliverable on entry, before the block's first instruction
        // executes. If the PC it leads to is dispatchable, the slice ends without interpreting
        // anything.
        if (!taken && deliverable(cpu)) {
            pc = take_interrupt(cpu, pc);
            if (dispatchable(pc)) {
                reason = SLICE_DISPATCHABLE;
                want = true;
                break;
            }
            taken = true;
            continue;
        }
        interp_bail = false;
        const uint32_t word = interp_fetch_word(pc);
        uint32_t next = pc + 4;
        const int32_t r = mips_interp_step(cpu, pc, word, &next);
        dirty_counters.dirty_ram_insns += 1;
        // A bail leaves before interrupts are looked at, with want still false. As in the normal
        // case, a nonzero r means cpu->pc holds the next address, otherwise next does.
        if (interp_bail) {
            pc = r != 0 ? cpu->pc : next;
            interp_bail = false;
            reason = SLICE_BAILED;
            break;
        }
        pc = r == 0 ? next : cpu->pc;
        // After the interrupt, each instruction may end the slice, even in straight-line code.
        if (taken) {
            cpu->pc = pc;
            if (bail_pending) {
                reason = SLICE_BAIL_LATCH;
                break;
            }
            if (dispatchable(pc)) {
                reason = SLICE_DISPATCHABLE;
                want = true;
                break;
            }
            continue;
        }
        bool took_now = false;
        if (deliverable(cpu)) {
            pc = take_interrupt(cpu, pc);
            taken = took_now = true;
        }
        cpu->pc = pc;
        if (bail_pending) {
            reason = SLICE_BAIL_LATCH;
            break;
        }
        // Before any interrupt, falling through onto a dispatchable PC does not end the slice; a
        // control transfer (nonzero r) or an interrupt taken just now is needed. The rest of the
        // block therefore stays under instruction-by-instruction checks.
        if ((r != 0 || took_now) && dispatchable(pc)) {
            reason = SLICE_DISPATCHABLE;
            want = true;
            break;
        }
    }
    // 5.
    st.reason = reason;
    st.iter = n;
    st.want = want ? 1 : 0;
    flush_deferred_cycles();
    deferral_depth = saved_depth;
    slice_active = saved_active;
    in_interpreter = saved_in_interp;
    exec_phase = saved_phase;
    // The loop works on the local pc, and some exits, such as a bail, leave cpu->pc behind it.
    cpu->pc = pc;
    st.exit_pc = pc;
    st.dispatchable = dispatchable(pc) ? 1 : 0;
    st.dirty = text_addr_needs_interp(pc) ? 1 : 0;
    st.in_text = guest_in_game_window(pc) ? 1 : 0;
    return 1;
}

const SliceStats& slice_stats() { return st; }

SliceDiagCounters slice_diag_counters() {
    return SliceDiagCounters{st.slice_fired, st.slice_irq_taken, dirty_counters.dirty_ram_insns,
                             st.exit_pc, st.reason, st.iter, st.dispatchable, st.dirty, st.in_text, st.want};
}

void precise_slices_reset() {
    st = SliceStats{};
    slice_active = 0;
    precise_slices_armed = false;
    env_switch_forget(always_env);
    // Forgetting both cached settings makes the next use read the environment again.
    margin_cache = -1;
}
