#include "runtime/overlay/overlay_dispatch.h"

#include <cstring>

#include "runtime/core/code_guard.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/overlay_accessors.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_shadow.h"
#include "runtime/trace/event_ring.h"

namespace {

constexpr uint32_t HOT_SLOTS = 256;
constexpr uint32_t ENTRY_CACHE_SLOTS = 256;

// The entry candidate the last full look-up chose for a PC. The slot holds while its token is
// the dispatcher's (every event that can change that choice or its verdict takes a new token: a
// native page written, a candidate created, the miss epoch bumped, the candidate table reset or
// its validations aged), the interpreter's code-write epoch is unchanged (it moves with a reset of
// the page tracking, among others) and the RAM size is the same. Within that, the candidate walk
// and its page-generation check would choose the same candidate with the same verdict.
struct EntryCacheSlot {
    uint32_t pc;
    uint32_t token;   // 0: empty
    uint32_t code_epoch;
    uint32_t ram_size;
    NativeCandidate* cand;   // the candidate table is never moved
    int32_t index;
};

struct HotEntry {
    uint32_t addr;
    uint64_t count;
};

struct Dispatcher {
    OverlayDispatchStats stats;
    NativeCallRecord ring[NATIVE_CALL_RING];
    uint64_t call_seq;
    OverlayFlushFn current_flush;
    HotEntry hot[HOT_SLOTS];
    EntryCacheSlot entry_cache[ENTRY_CACHE_SLOTS];
    uint32_t entry_token = 1;
};

Dispatcher dp;

inline MissStamp& stamp_of(uint32_t pc) { return overlay_miss_stamps[(pc >> 2) & (MISS_STAMP_COUNT - 1)]; }

inline EntryCacheSlot& entry_slot(uint32_t pc) { return dp.entry_cache[(pc >> 2) & (ENTRY_CACHE_SLOTS - 1)]; }

void entry_cache_fill(uint32_t pc, int cand) {
    entry_slot(pc) = {pc, dp.entry_token, code_write_epoch, guest_ram_size, overlay_candidate_at(cand), cand};
}

// The remembered entry candidate of pc when it still stands and is valid, else null (the full
// look-up runs). Asked after the miss stamp, as the full look-up is.
inline const EntryCacheSlot* entry_cache_hit(uint32_t pc) {
    const EntryCacheSlot& e = entry_slot(pc);
    if (e.pc != pc || e.token != dp.entry_token || e.code_epoch != code_write_epoch || e.ram_size != guest_ram_size ||
        e.cand->state != 0)
        return nullptr;
    return &e;
}

inline bool kseg0(uint32_t pc) { return pc >= 0x80000000u && pc < 0xA0000000u; }

// The result of every return after the segment check: KUSEG and KSEG1 PCs are counted apart.
inline bool counted(uint32_t pc, bool handled) {
    if (!kseg0(pc)) ++(handled ? dp.stats.segment_native : dp.stats.segment_alias_interp);
    return handled;
}

inline bool fall_back(uint32_t pc) {
    ++dp.stats.dispatch_interp_fallback;
    return counted(pc, false);
}


bool stamp_current(uint32_t pc) {
    const MissStamp& s = stamp_of(pc);
    return s.pc == pc && s.dirty_epoch == ram_tracking_generation() && s.write_epoch == overlay_write_epoch() &&
           s.validation_epoch == overlay_candidate_epoch();
}

void stamp_write(uint32_t pc) {
    stamp_of(pc) = {pc, ram_tracking_generation(), overlay_write_epoch(), overlay_candidate_epoch()};
}

bool in_candidate(const NativeCandidate& c, uint32_t phys) {
    for (int r = 0; r < c.nranges; ++r)
        if (phys >= c.range_start[r] && uint64_t(phys) < uint64_t(c.range_start[r]) + c.range_len[r]) return true;
    return false;
}

bool ranges_overlap(const NativeCandidate& a, const NativeCandidate& b) {
    for (int i = 0; i < a.nranges; ++i)
        for (int j = 0; j < b.nranges; ++j) {
            const uint64_t a0 = a.range_start[i], a1 = a0 + a.range_len[i];
            const uint64_t b0 = b.range_start[j], b1 = b0 + b.range_len[j];
            if (a0 < b1 && b0 < a1) return true;
        }
    return false;
}

// The diff address selects candidate c: its entry, a PC in its ranges, or a candidate entered
// at the diff address whose ranges overlap c's.
bool diff_selected(const NativeCandidate& c, uint32_t d) {
    if (c.addr == d || in_candidate(c, d)) return true;
    for (int32_t i = overlay_candidate_chain(d); i >= 0; i = overlay_candidate_at(i)->next) {
        const NativeCandidate& o = *overlay_candidate_at(i);
        if (o.addr == d && ranges_overlap(o, c)) return true;
    }
    return false;
}

bool chain_has_segment(uint32_t phys, uint32_t seg) {
    for (int32_t i = overlay_candidate_chain(phys); i >= 0; i = overlay_candidate_at(i)->next)
        if (overlay_candidate_at(i)->seg == seg) return true;
    return false;
}

bool link_at(uint32_t pc) {
    for (int32_t li = range_link_hash_first(pc & 0x1FFFFFFFu); li >= 0; li = range_link_at(li)->next_hash)
        if (range_link_at(li)->entry.addr == pc) return true;
    return false;
}

void hot_count(uint32_t addr) {
    HotEntry& h = dp.hot[((addr >> 2) * 0xB1u) & 0xFF];
    if (h.addr != addr || h.count == 0) h = {addr, 1};
    else ++h.count;
}

// Step 7: a valid candidate k found at its entry.
bool entry_decision(CpuContext* cpu, int k, uint32_t pc) {
    // Plain: no shadow comparison, native execution on, no PC blocked.
    if (overlay_native_plain) return counted(pc, overlay_native_call(cpu, k, 0));
    const NativeCandidate& c = *overlay_candidate_at(k);
    const uint32_t phys = pc & 0x1FFFFFFFu;
    bool shadow = false;
    if (overlay_diff_mode() != 0) {
        const uint32_t d = overlay_diff_addr() & 0x1FFFFFFFu;
        const bool low_or_active = phys < 0x10000 || overlay_in_shadow();
        if (overlay_diff_addr() != 0) shadow = diff_selected(c, d) && !low_or_active;
        else shadow = !low_or_active && c.diff_passes <= 31;
    }
    if (!shadow) {
        if (!overlay_native_exec() || native_block_check(c.addr)) {
            ++dp.stats.would_run;
            return fall_back(pc);
        }
        return counted(pc, overlay_native_call(cpu, k, 0));
    }
    if (in_exception()) {
        ++dp.stats.interior_gated;
        return fall_back(pc);
    }
    overlay_shadow_run(cpu, k, pc);
    return counted(pc, true);
}

enum : int { INTERIOR_MISS = -1, INTERIOR_FELL_BACK = 0, INTERIOR_HANDLED = 1 };

// Steps 6 and 8: pc lies inside candidate ci (-1: none) but is not its entry. A miss goes on to
// step 10; the other results are counted already.
int interior_decision(CpuContext* cpu, int ci, uint32_t pc) {
    OverlayCpsProbe& probe = overlay_cps_probe();
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const bool probed = probe.armed && probe.probe_pc == phys;
    if (probed) {
        ++probe.count;
        probe.ci = ci;
        probe.cands_in_range = 0;
        for (int i = 0; i < overlay_candidate_count(); ++i) {
            const NativeCandidate& o = *overlay_candidate_at(i);
            if (o.state != 2 && in_candidate(o, phys)) ++probe.cands_in_range;
        }
        probe.chosen_addr = ci >= 0 ? overlay_candidate_at(ci)->addr : 0;
        probe.chosen_nranges = ci >= 0 ? overlay_candidate_at(ci)->nranges : -1;
        probe.outcome = ci >= 0 ? -1 : 0;
    }
    if (ci < 0) return INTERIOR_MISS;
    const bool valid = overlay_candidate_validate(ci, false, nullptr) != 0;
    if (probed) {
        probe.crc_matched = valid ? 1 : 0;
        if (!valid) probe.outcome = 1;
    }
    if (!valid) return INTERIOR_MISS;
    const NativeCandidate& c = *overlay_candidate_at(ci);
    auto reason = [&](int32_t r) {
        if (probed) probe.outcome = r;
    };
    auto run = [&]() { return counted(pc, overlay_native_call(cpu, ci, pc)) ? INTERIOR_HANDLED : INTERIOR_FELL_BACK; };
    if (c.device_touch) {
        reason(3);
        fall_back(pc);
        return INTERIOR_FELL_BACK;
    }
    if (overlay_in_shadow() && overlay_shadow_candidate() == ci) return run();
    bool guarded = true;
    if (overlay_diff_mode() != 0) {
        if (overlay_diff_addr() != 0) guarded = !(diff_selected(c, overlay_diff_addr() & 0x1FFFFFFFu) && phys >= 0x10000);
        else guarded = phys < 0x10000 || c.diff_passes > 31;
    }
    if (!guarded) {
        ++dp.stats.interior_gated;
        reason(5);
        fall_back(pc);
        return INTERIOR_FELL_BACK;
    }
    if (!overlay_native_exec() || native_block_check(c.addr) || native_block_check(pc)) {
        reason(4);
        ++dp.stats.would_run;
        fall_back(pc);
        return INTERIOR_FELL_BACK;
    }
    reason(2);
    return run();
}

// Step 9.7: the interrupt check after a native call.
void post_pump(CpuContext* cpu) {
    const uint32_t budget = overlay_irq_budget();
    if (budget != 0) {
        const uint64_t last = overlay_irq_last_poll_cycle();
        const uint64_t now = scheduler_now();
        if (last != ~uint64_t(0) && now - last < budget) {
            ++dp.stats.irq_skip_cooldown;
            return;
        }
        overlay_irq_last_poll_cycle_set(now);
    }
    if (cpu->pc != 0) check_interrupts(cpu, cpu->pc);
    else check_interrupts_core(cpu);
}

}  // namespace

bool overlay_address(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys < 0x10000 || phys >= overlay_region_floor || text_addr_needs_interp(pc) != 0;
}

namespace {

// The call protocol of overlay_native_call for candidate k (index ci).
inline bool native_call_run(CpuContext* cpu, const NativeCandidate& k, int ci, uint32_t interior_pc) {
    const bool plain = overlay_native_plain;
    const bool perf = !plain && overlay_perf_diag(), pump = !plain && overlay_post_pump();
    NativeCallRecord& rec = dp.ring[dp.call_seq & (NATIVE_CALL_RING - 1)];
    rec = {interior_pc != 0 ? interior_pc : k.addr, k.crc, uint32_t(cur_frame), ++dp.call_seq, 0};
    ++dp.stats.calls_total;
    const uint32_t saved_in_progress = overlay_in_progress_get();
    overlay_in_progress_set(k.addr);
    if (perf) hot_count(k.addr);
    overlay_region_push(ci);
    ++dp.stats.dispatch_native;
    if (interior_pc != 0) cpu->pc = interior_pc;

    const OverlayFlushFn saved_flush = dp.current_flush;
    const uint32_t saved_mode = exec_mode;
    if (dp.current_flush) dp.current_flush();   // the outer module's cycles are charged first
    dp.current_flush = k.dll >= 0 && k.dll < OVERLAY_OWNER_MAX ? overlay_owner_flush(k.dll) : nullptr;
    exec_mode = 2;
    k.fn(cpu);
    if (dp.current_flush) dp.current_flush();
    dp.current_flush = saved_flush;
    exec_mode = saved_mode;

    if (pump && !overlay_in_shadow()) post_pump(cpu);
    overlay_region_pop();
    rec.returned = 1;
    overlay_in_progress_set(saved_in_progress);

    static OverlayBailRequest& bail = overlay_bail_request();
    if (bail.requested) {
        bail.requested = false;
        --dp.stats.dispatch_native;
        ++dp.stats.dispatch_interp_fallback;
        return false;
    }
    return true;
}

}  // namespace

bool overlay_native_call(CpuContext* cpu, int ci, uint32_t interior_pc) {
    return native_call_run(cpu, *overlay_candidate_at(ci), ci, interior_pc);
}

bool overlay_native_dispatch(CpuContext* cpu, uint32_t pc) {
    if (!overlay_native_plain && !overlay_runtime_initialised()) return false;
    const uint32_t seg = pc & 0xE0000000u;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return fall_back(pc);
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // Whether pc is an overlay address is asked only where it matters (a remembered miss, no
    // entry candidate): the path of a valid candidate does not pay for it.
    int overlay_known = -1;
    auto is_overlay = [&] {
        if (overlay_known < 0) overlay_known = overlay_address(pc) ? 1 : 0;
        return overlay_known != 0;
    };
    if (stamp_of(pc).pc == pc && is_overlay() && stamp_current(pc)) return fall_back(pc);

    // An unchanged entry candidate passes its validation by the page-generation fast path.
    if (const EntryCacheSlot* e = entry_cache_hit(pc)) {
        static OverlayCandidateStats& cand_stats = overlay_candidate_stats_mut();
        ++cand_stats.gen_fastpath;
        if (e->cand->device_touch) return fall_back(pc);
        if (overlay_native_plain) return counted(pc, native_call_run(cpu, *e->cand, e->index, 0));
        return entry_decision(cpu, e->index, pc);
    }

    for (int lookup = 0; lookup < 2; ++lookup) {
        // Step 4: the entry candidates of this segment, best first.
        bool entered = false;
        const int32_t i = overlay_entry_candidate(seg, phys, &entered);
        if (i >= 0) {
            entry_cache_fill(pc, i);
            if (overlay_candidate_at(i)->device_touch) return fall_back(pc);
            return entry_decision(cpu, i, pc);
        }
        if (!entered) {
            // Step 5: nothing is entered here. A shard may wait on disk; with translated code
            // linked in, a candidate may contain the PC (step 6).
            const bool linked = cps_code_linked != 0;
            const int c = linked ? overlay_candidate_lookup(seg, phys) : -1;
            if (lookup == 0 && is_overlay()) {
                const bool link = link_at(pc);
                if ((c < 0 || (link && overlay_candidate_at(c)->device_touch)) && overlay_region_lazy_load(seg, phys) > 0)
                    continue;
            }
            if (linked) {
                const int r = interior_decision(cpu, c, pc);
                if (r != INTERIOR_MISS) return r == INTERIOR_HANDLED;
            }
        }
        // Step 10: a miss; the lazy loader gets one more chance on the first look-up.
        if (lookup == 0 && is_overlay() && overlay_region_lazy_load(seg, phys) > 0) continue;
        break;
    }
    if (is_overlay()) stamp_write(pc);
    return fall_back(pc);
}

bool overlay_interp_hook_run(CpuContext* cpu, uint32_t pc) {
    if (!overlay_runtime_initialised() || !overlay_native_exec()) return false;
    const uint32_t top = pc >> 29;
    if (top != 0 && top != 4 && top != 5) return false;
    if (!chain_has_segment(pc & 0x1FFFFFFFu, pc & 0xE0000000u) && !link_at(pc)) return false;
    const bool log = overlay_fp_log_enabled();
    uint32_t entry[34];
    if (log) overlay_regs_snapshot(entry, cpu);
    const bool unit = overlay_unit_defer();
    if (unit) overlay_call_unit_enter();
    const bool handled = overlay_native_dispatch(cpu, pc);
    if (unit) overlay_call_unit_leave();
    if (log && handled) overlay_fp_log_push(pc, entry, cpu, 1);
    return handled;
}

bool overlay_pc_executed(uint32_t pc) { return overlay_native_entry_test(pc & 0x1FFFFFFFu); }

int overlay_is_native_entry(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return overlay_runtime_initialised() && phys <= 0x7FFFFFu && (phys & 3) == 0 && overlay_native_entry_test(phys) ? 1
                                                                                                                      : 0;
}

uint32_t overlay_last_range_crc(uint32_t pc, uint32_t* ok) {
    if (ok) *ok = 0;
    const uint32_t seg = pc & 0xE0000000u;
    for (int32_t i = overlay_candidate_chain(pc & 0x1FFFFFFFu); i >= 0; i = overlay_candidate_at(i)->next) {
        const NativeCandidate& c = *overlay_candidate_at(i);
        if (c.seg != seg) continue;
        if (ok) *ok = c.state == 0 ? 1 : 0;
        return c.crc;
    }
    return 0;
}

OverlayFlushFn overlay_current_flush() { return dp.current_flush; }
void overlay_current_flush_set(OverlayFlushFn fn) { dp.current_flush = fn; }
OverlayDispatchStats& overlay_dispatch_stats() { return dp.stats; }
const NativeCallRecord* overlay_native_ring() { return dp.ring; }
uint64_t overlay_native_calls_made() { return dp.call_seq; }

void overlay_hot_function_get(uint32_t* addr, uint64_t* count) {
    uint32_t best_addr = 0;
    uint64_t best = 0;
    if (overlay_perf_diag()) {
        for (HotEntry& h : dp.hot) {
            if (h.count > best) {
                best = h.count;
                best_addr = h.addr;
            }
            h.count = 0;
        }
    }
    if (addr) *addr = best_addr;
    if (count) *count = best;
}

void overlay_entry_cache_invalidate() {
    if (++dp.entry_token == 0) {
        std::memset(dp.entry_cache, 0, sizeof dp.entry_cache);
        dp.entry_token = 1;
    }
}

void overlay_dispatch_reset() {
    std::memset(static_cast<void*>(&dp), 0, sizeof dp);
    dp.entry_token = 1;
}
