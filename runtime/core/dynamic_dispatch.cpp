#include "runtime/core/dynamic_dispatch.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/interp_hooks.h"
#include "platform/env.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/debug_hooks.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_dispatch.h"
#include "runtime/savestate/boot_state.h"
#include "runtime/trace/fatal.h"

int32_t in_interpreter = 0;
int32_t exec_phase = 0;
DirtyDispatchCounters dirty_counters{};
PcZeroRecord pczero_record{};
MidblockRecord midblock_record{};
uint32_t entry_bitmap[65536];
uint32_t entry_segment_bitmaps[3][65536];
static WatchedCallCounter watched_counter_init() {
    WatchedCallCounter w{};
    w.cur_frame = 0xFFFFFFFFu;
    return w;
}
WatchedCallCounter watch_dispatch_80046264 = watched_counter_init();
WatchedCallCounter watch_dispatch_8001A954 = watched_counter_init();
WatchedCallCounter watch_reentry_interp_8001A954 = watched_counter_init();
uint64_t insns_at_last_check = 0;

namespace {

constexpr uint32_t SENTINEL_PC = 0x80000048;
constexpr uint64_t INSTRUCTION_GUARD = 1000000;
constexpr uint64_t PUMP_GAP = 4096;
constexpr uint32_t ENTRY_PROBES = 128;
constexpr uint32_t RA = 31, SP = 29;

struct DispatchState {
    int32_t recursion_limit;       // 0 until first use
    bool recursion_guard_tripped;
    uint32_t range_start, range_end;   // physical; [0, 0) when no range run is active
    uint32_t dirty_poll_counter;
    uint32_t handoff_pc;
    uint32_t game_entry_pc;
    bool game_started;
    bool pczero_latched;
    InterpRunStatus run_status;
    uintptr_t stack_top;           // registered host stack: [stack_top - stack_size, stack_top]
    size_t stack_size;
    uintptr_t auto_stack_top;      // frame of the outermost dispatch seen on an unregistered stack
};
DispatchState ds{};

DirtyEntryStats* entry_stats = nullptr;   // DIRTY_ENTRY_SLOTS, allocated on first use

EnvSwitch dirty_entry_poll_switch{"PSX_DIRTY_ENTRY_POLL", EnvRule::DefaultOn};
EnvSwitch mixed_owner_switch{"PSX_MIXED_OWNER", EnvRule::DefaultOn};

int32_t recursion_limit() {
    if (ds.recursion_limit == 0) {
        std::string v = env_string("PSX_RECURSION_LIMIT");
        int32_t n = v.empty() ? 256 : std::atoi(v.c_str());
        ds.recursion_limit = n < 33 ? 32 : n;
    }
    return ds.recursion_limit;
}

size_t mixed_stack_limit_bytes() {
    static long kb = -1;
    if (kb < 0) {
        std::string v = env_string("PSX_MIXED_STACK_KB");
        kb = v.empty() ? 700 : std::atol(v.c_str());
        if (kb < 65) kb = 64;
    }
    return size_t(kb) * 1024;
}

inline bool in_range(uint32_t phys) { return phys - ds.range_start < ds.range_end - ds.range_start; }

inline uint32_t fold_mask(uint32_t phys) { return phys < GUEST_RAM_CAPACITY ? ram_mirror_mask : 0x1FFFFFFF; }

void watch_count(WatchedCallCounter& w) {
    uint32_t f = current_frame();
    if (f == w.cur_frame) {
        w.cur_count += 1;
        return;
    }
    if (w.cur_frame != 0xFFFFFFFFu) {
        w.history[w.pushed & 31] = WatchedCallEntry{w.cur_frame, w.cur_count, psx_cycle_count};
        w.pushed += 1;
        if (w.cur_count > w.max_per_frame) w.max_per_frame = w.cur_count;
    }
    w.cur_frame = f;
    w.cur_count = 1;
}

DirtyEntryStats* entry_slot(uint32_t pc, uint32_t phys, bool claim) {
    if (entry_stats == nullptr) {
        if (!claim) return nullptr;
        entry_stats = static_cast<DirtyEntryStats*>(std::calloc(DIRTY_ENTRY_SLOTS, sizeof(DirtyEntryStats)));
        if (entry_stats == nullptr) return nullptr;
    }
    uint32_t index = (pc * 227761u) & (DIRTY_ENTRY_SLOTS - 1);
    for (uint32_t i = 0; i < ENTRY_PROBES; ++i) {
        DirtyEntryStats& s = entry_stats[(index + i) & (DIRTY_ENTRY_SLOTS - 1)];
        if (s.pc == phys) return &s;
        if (s.pc == 0) {
            if (!claim) return nullptr;
            s.pc = phys;
            return &s;
        }
    }
    return nullptr;
}

// Whatever a check can deliver: pending and enabled lines, or raised software interrupts.
inline bool interrupt_may_deliver(const CpuContext* cpu) {
    return (i_stat & i_mask) != 0 || (cpu->cop0[COP0_SR] & cpu->cop0[COP0_CAUSE] & 0x300) != 0;
}

// An interrupt check with a latched resume PC and site; the kernel's delayed load lands first
// when the check could run the guest's handler.
void latched_check(CpuContext* cpu, uint32_t resume, uint32_t site) {
    if (load_delay_is_pending() && interrupt_may_deliver(cpu)) load_delay_commit(cpu);
    uint32_t saved_resume = dirty_safe_resume_pc, saved_site = safe_point_site;
    dirty_safe_resume_pc = resume;
    safe_point_site = site;
    check_interrupts_core(cpu);
    dirty_safe_resume_pc = saved_resume;
    safe_point_site = saved_site;
}

// Whether a BIOS-table row names pc, with the row's address (pc's kernel and shell forms folded)
// in *row.
bool bios_table_row_find(uint32_t pc, uint32_t* row) {
    const BiosDispatchTable* t = bios_dispatch_table();
    if (t == nullptr || t->row_count == 0 || (pc & 3)) return false;
    uint32_t phys = pc & 0x1FFFFFFF;
    uint32_t a = phys & fold_mask(phys);
    if (a - t->kernel_rom_lo < t->kernel_size) a = a - t->kernel_rom_lo + t->kernel_ram_lo;
    if (a - t->shell_ram_lo < t->shell_size) a = a - t->shell_ram_lo + t->shell_rom_lo;
    uint32_t lo = 0, hi = t->row_count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (t->rows[mid].pc < a) lo = mid + 1;
        else hi = mid;
    }
    *row = a;
    return lo < t->row_count && t->rows[lo].pc == a;
}

bool bios_table_row_at(uint32_t pc) {
    uint32_t a = 0;
    if (!bios_table_row_find(pc, &a)) return false;
    const BiosDispatchTable* t = bios_dispatch_table();
    if (a - t->kernel_ram_lo < t->kernel_size) return kernel_bless_check(a) != 0;
    return true;
}

// Ends an interpreter run: counts it, credits the entry's instructions, remembers where control
// went and lands the kernel's delayed load.
void leave_run(CpuContext* cpu, DirtyEntryStats* slot, uint64_t n) {
    dirty_counters.dirty_ram_blocks += 1;
    if (slot) slot->insns += n;
    ds.handoff_pc = cpu->pc;
    load_delay_commit(cpu);
}

// The interpreter loop of dispatch_dynamic and what it keeps between instructions. The block
// runner continues through it after each branch it runs itself (InterpChain), so the work
// between two runs is the same on both paths.
struct InterpLoop : InterpChain {
    CpuContext* cpu;
    uint32_t entry;
    uint32_t stop_pc;
    bool mixed_ok;
    bool no_handoff;
    bool any_translation;
    bool reference;   // the step-by-step reference path runs
    uint32_t watch_entry;   // the game's entry PC (physical) until its start is seen, else ~0
    DirtyEntryStats* slot;
    int verdict;
};

enum : int { LOOP_CONTINUE, LOOP_BREAK, LOOP_DONE, LOOP_NOTHING_RAN };

// A branch reached the game's entry PC while its start had not been seen.
__attribute__((cold, noinline)) void entry_reached(CpuContext* cpu, uint32_t pc) { detect_game_start(cpu, pc); }

// Everything the loop does after one step (r: the step's result, word and next its instruction
// and next PC) up to the next step.
// The loop's changing state (instructions run, the PC, the dirty-page memo) comes by reference,
// so that the loop keeps it in registers and the block runner's continuation in InterpLoop.
__attribute__((always_inline)) inline int after_step(const InterpLoop& L, uint64_t& n, uint32_t& h, uint32_t& cur_page,
                                                     bool& page_dirty, int32_t r, uint32_t word, uint32_t next) {
    CpuContext* const cpu = L.cpu;
    if (r < 0) {
        // No memory to fetch from: the dispatcher reports the PC (nothing ran yet) or gets it back.
        if (n == 0) return LOOP_NOTHING_RAN;
        cpu->pc = h;
        leave_run(cpu, L.slot, n);
        return LOOP_DONE;
    }
    if (interp_bail) {
        if (n == 0) return LOOP_NOTHING_RAN;
        dirty_counters.midblock += 1;
        midblock_record = MidblockRecord{L.entry, cpu->gpr[RA], cpu->gpr[SP], n, bail_pc, bail_insn, bail_reason};
        cpu->pc = 0;
        return LOOP_DONE;
    }
    dirty_counters.dirty_ram_insns += 1;
    n += 1;

    // MTC0 to SR that made a software interrupt deliverable.
    if ((word & 0xFFE0F000u) == 0x40806000u) {
        uint32_t sr = cpu->cop0[COP0_SR];
        if ((sr & cpu->cop0[COP0_CAUSE] & 0x300) && (sr & 1)) {
            uint32_t resume = next != 0 ? next : h + 4;
            cpu->pc = resume;
            dirty_safe_resume_pc = resume;
            load_delay_commit(cpu);
            check_interrupts_core(cpu);
            dirty_safe_resume_pc = 0;
        }
    }

    if (r == 0) {
        h = next;
        if (L.stop_pc != 0 && h == L.stop_pc) {
            cpu->pc = L.stop_pc;
            if (!irq_check_unmoved(L.stop_pc)) latched_check(cpu, L.stop_pc, 2);
            if (cpu->pc == 0) cpu->pc = L.stop_pc;
            return LOOP_BREAK;
        }
        if (L.any_translation) {
            if (L.mixed_ok && game_code_intact_alt(h) && nested_static_call(cpu, h)) {
                dirty_counters.native_handoffs += 1;
                return LOOP_BREAK;
            }
            uint32_t hp = h & 0x1FFFFFFF;
            if (!load_delay_is_pending() && hp < 0x10000 && kernel_bless_check(hp)) {
                cpu->pc = h;
                dirty_counters.native_handoffs += 1;
                return LOOP_BREAK;
            }
            uint32_t page = hp >> 12;
            if ((page == cur_page && page_dirty) || text_addr_needs_interp(h)) {
                if (page != cur_page) {
                    cur_page = page;
                    page_dirty = true;
                }
            } else if (guest_in_game_window(h) && !game_code_intact(h)) {
                page_dirty = false;
            } else if (translated_code_at(h)) {
                cpu->pc = h;
                safe_point_check(cpu, h, 3);
                return LOOP_BREAK;
            }
        }
    } else {
        if (bail_pending) return LOOP_BREAK;
        // A stop-mode run-until window whose budget ran out ends the call at its stop PC.
        if (run_until_reached && L.stop_pc != 0) {
            cpu->pc = L.stop_pc;
            return LOOP_BREAK;
        }
        exception_return_jump(cpu);
        h = cpu->pc;
        if (h == 0) return LOOP_BREAK;
        // The BIOS's jump to the game's entry: with nothing translated the boot runs on in this
        // loop without a dispatch, so the start is seen here.
        if (__builtin_expect((h & 0x1FFFFFFF) == L.watch_entry, 0)) entry_reached(cpu, h);
        // The reference path keeps the full check after every branch, so the differential test
        // holds the shortened one to it.
        if (L.reference ? !irq_check_unmoved(h) : check_interrupts_after_branch(cpu, h)) latched_check(cpu, h, 1);
        if (bail_pending) return LOOP_BREAK;
        if (cpu->pc == 0) {
            cpu->pc = h;
            dirty_counters.pc_restores += 1;
        }
        if (((cpu->pc ^ h) & 0x1FFFFFFF) != 0) return LOOP_BREAK;
        uint32_t hp = h & 0x1FFFFFFF;
        if (h == L.stop_pc || L.no_handoff) return LOOP_BREAK;
        if ((hp & fold_mask(hp)) < 0x10000) return LOOP_BREAK;
        if (L.any_translation) {
            if (!text_addr_needs_interp(h) && translated_code_at(h)) return LOOP_BREAK;
            if (hp < GUEST_RAM_CAPACITY && overlay_pc_executed(hp) && overlay_native_dispatch(cpu, h)) {
                dirty_counters.native_handoffs += 1;
                return LOOP_BREAK;
            }
            if (L.mixed_ok && nested_static_call(cpu, h)) {
                dirty_counters.native_handoffs += 1;
                return LOOP_BREAK;
            }
        }
        if (mod_function_hooks_registered && mod_hooks_dispatch(cpu, h)) return LOOP_BREAK;
        page_dirty = true;
        cur_page = hp >> 12;
        if ((n & 0xFFF) == 0) debug_safe_point_poll();
    }

    if (n >= INSTRUCTION_GUARD) {
        midblock_record.last_pc = h;
        midblock_record.last_insn = interp_fetch_word(h);
        midblock_record.reason = "instruction guard";
        dirty_counters.dirty_ram_guard_yields += 1;
        cpu->pc = h;
        if (dirty_counters.dirty_ram_insns - insns_at_last_check >= PUMP_GAP) {
            insns_at_last_check = dirty_counters.dirty_ram_insns;
            latched_check(cpu, h, 4);
            if (cpu->pc == 0) cpu->pc = h;
        }
        return LOOP_BREAK;
    }
    return LOOP_CONTINUE;
}

// The straight-line instructions of a block run (all but its last, which after_step counts).
inline void count_plain(uint64_t& n, int32_t r, uint32_t count) {
    const uint32_t plain = r < 0 ? count : count - 1;
    dirty_counters.dirty_ram_insns += plain;
    n += plain;
}

// The block runner's continuation after a branch it ran: true to run on from L.pc.
bool chain_after_branch(InterpChain* chain, uint32_t executed, uint32_t word, uint32_t next) {
    InterpLoop& L = *static_cast<InterpLoop*>(chain);
    count_plain(L.n, 1, executed);
    L.verdict = after_step(L, L.n, L.h, L.cur_page, L.page_dirty, 1, word, next);
    if (L.verdict != LOOP_CONTINUE) return false;
    L.pc = L.h;
    L.max = uint32_t(INSTRUCTION_GUARD - L.n);
    return true;
}

// Returns false only when the first instruction could not be executed.
bool interpret(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, bool outside, bool in_window,
               DirtyEntryStats* slot) {
    const uint32_t phys0 = pc & 0x1FFFFFFF;
    InterpLoop L{};
    L.next = chain_after_branch;
    L.cpu = cpu;
    L.entry = pc;
    L.stop_pc = stop_pc;
    L.mixed_ok = outside && in_window;
    L.no_handoff = !outside || (phys0 & fold_mask(phys0)) < 0x10000;
    // Where no table holds translated code, every PC stays in the interpreter.
    L.any_translation = game_dispatch_table()->row_count != 0 || bios_dispatch_table()->row_count != 0;
    L.slot = slot;
    L.reference = interp_reference_path();
    L.watch_entry = (!ds.game_started && ds.game_entry_pc != 0) ? ds.game_entry_pc : ~0u;
    // While the entry is watched every branch comes back through after_step.
    L.quick = !L.no_handoff && L.watch_entry == ~0u;
    L.guard = INSTRUCTION_GUARD;
    uint64_t n = 0;
    uint32_t h = pc, cur_page = 0xFFFFFFFFu;
    bool page_dirty = false;

    for (;;) {
        uint32_t word = 0, next = 0;
        int32_t r;
        int verdict;
        if (!L.any_translation) {
            // Nothing can take over between two control transfers: straight-line code runs in
            // blocks, and only the last instruction of a run needs the checks of after_step.
            // The runner's continuation works on L's copy of the changing state.
            uint32_t count = 0;
            L.n = n;
            L.h = h;
            L.cur_page = cur_page;
            L.page_dirty = page_dirty;
            r = interp_block_run(cpu, h, stop_pc, uint32_t(INSTRUCTION_GUARD - n), &count, &word, &next, &L);
            n = L.n;
            h = L.h;
            cur_page = L.cur_page;
            page_dirty = L.page_dirty;
            if (r != INTERP_CHAIN_ENDED) {   // else the continuation has decided already
                count_plain(n, r, count);
                if (r < 0) h = next;
            }
        } else {
            r = interp_fetch(h, &word) ? mips_interp_step(cpu, h, word, &next) : -1;
        }
        verdict = r == INTERP_CHAIN_ENDED ? L.verdict : after_step(L, n, h, cur_page, page_dirty, r, word, next);
        if (verdict == LOOP_CONTINUE) continue;
        if (verdict == LOOP_NOTHING_RAN) return false;
        if (verdict == LOOP_DONE) return true;
        break;
    }
    leave_run(cpu, slot, n);
    return true;
}

// The end of every dispatch: the first cpu.pc = 0 is latched, and interrupts are checked at
// least every 4,096 interpreted instructions.
void finish_dispatch(CpuContext* cpu, uint32_t pc) {
    if (cpu->pc == 0) {
        dirty_counters.pczero_count += 1;
        if (!ds.pczero_latched) {
            ds.pczero_latched = true;
            pczero_record = PcZeroRecord{pc, cpu->gpr[RA], in_exception() ? 1u : 0u, 0, dirty_safe_resume_pc};
        }
    }
    uint64_t gap = dirty_counters.dirty_ram_insns - insns_at_last_check;
    if (gap > dirty_counters.dirty_pump_max_gap_insns) dirty_counters.dirty_pump_max_gap_insns = gap;
    if (gap >= PUMP_GAP) {
        insns_at_last_check = dirty_counters.dirty_ram_insns;
        dirty_counters.dirty_pump_count += 1;
        uint32_t resume = cpu->pc;
        latched_check(cpu, resume, 6);
        if (cpu->pc == 0 && resume != 0) {
            cpu->pc = resume;
            dirty_counters.pc_restores += 1;
        }
    }
}

// The first instruction of an outside target must look like code before the interpreter
// runs it. Kernel RAM and BIOS ROM hold code without a translation in this build too.
bool outside_target_runnable(uint32_t phys, uint32_t mask) {
    uint32_t masked = phys & mask;
    if ((phys & 0x1FF80000) == 0x1FC00000) {
        return insn_plausible(mem_read_le32(bios_rom + (phys & (BIOS_ROM_SIZE - 1)) - (phys & 3)));
    }
    if (phys >= GUEST_RAM_CAPACITY || masked >= guest_ram_size) return false;
    // The game's text belongs to its translation; without one linked it is interpreted too.
    if (masked >= text_image_lo && masked < overlay_region_floor && game_dispatch_table()->row_count != 0)
        return false;
    if (!insn_plausible(mem_read_le32(guest_ram + (masked & ~3u)))) return false;
    if (masked >= 0x10000) ram_write_notify(masked, 4);
    return true;
}

}  // namespace

bool dispatch_dynamic(CpuContext* cpu, uint32_t pc, uint32_t stop_pc) {
    // 1. Runaway nesting of interpreted and translated code calling each other.
    if (!ds.recursion_guard_tripped && dispatch_depth > recursion_limit()) {
        ds.recursion_guard_tripped = true;
        fatal_halt("dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
                   "dirty_block cycle for the recursing PC)");
    }
    if (ds.auto_stack_top == 0 || dispatch_depth <= 1)
        ds.auto_stack_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    detect_game_start(cpu, pc);
    if (pc == 0x80046264u) watch_count(watch_dispatch_80046264);
    else if (pc == WATCHED_CALL_PC) watch_count(watch_dispatch_8001A954);

    const int32_t saved_in_interpreter = in_interpreter;
    const int32_t saved_phase = exec_phase;
    in_interpreter = 1;
    exec_phase = 1;
    interp_hooks_refresh();

    bool disposed = true;
    const uint32_t phys = pc & 0x1FFFFFFF;
    const uint32_t mask = fold_mask(phys);
    const bool inside = in_range(phys);
    bool in_window = false;
    bool log_call = false;
    uint32_t regs_before[34];
    DirtyEntryStats* slot = nullptr;

    if (pc == SENTINEL_PC) {
        // The exception-return sentinel: the running exception ends here.
        dirty_counters.sentinel_dispatches += 1;
        if (!in_exception()) dirty_counters.sentinel_outside_exception += 1;
        cpu->pc = 0;
        if (in_exception()) {
            in_interpreter = saved_in_interpreter;
            exec_phase = saved_phase;
            exception_exit_error();
        }
        goto finish;
    }

    if (!inside) {
        if (game_code_intact(pc)) {
            exec_phase = 3;
            if (lockstep_func_window_high != 0) lockstep_func_arm(pc, cpu != nullptr);
            int ran = game_dispatch_static(cpu, pc);
            if (lockstep_func_window_high != 0) lockstep_func_finish(pc, cpu, ran != 0);
            exec_phase = 1;
            if (ran) goto finish;
        }
        in_window = guest_in_game_window(pc);
        if (in_window) segment_miss_probe(pc, game_table_has_entry, cpu->gpr[RA], cpu->gpr[SP], current_frame());
        bool overlay_candidate = (phys & mask) < 0x10000 || phys >= overlay_region_floor || text_addr_needs_interp(pc);
        if (overlay_fp_log_enabled() && overlay_candidate && overlay_pc_executed(phys)) {
            overlay_regs_snapshot(regs_before, cpu);
            if (insn_freeze.addr != 0 && insn_freeze.addr == phys) insn_freeze_hit(pc, regs_before);
            if (overlay_native_dispatch(cpu, pc)) {
                overlay_fp_log_push(phys, regs_before, cpu, 1);
                goto finish;
            }
            log_call = true;
        } else if (overlay_native_dispatch(cpu, pc)) {
            goto finish;
        }
        if (!in_window && !text_addr_needs_interp(pc) && !outside_target_runnable(phys, mask)) {
            disposed = false;
            goto done;
        }
    }

    interp_bail = false;
    if (!inside) {
        if ((phys & mask) < 0x10000 || phys >= overlay_region_floor || text_addr_needs_interp(pc))
            dirty_counters.dirty_dispatches += 1;
        if (mod_function_hooks_registered && mod_hooks_dispatch(cpu, pc)) goto finish;
        slot = entry_slot(pc, phys, true);
        if (slot) slot->hits += 1;
        if (phys < GUEST_RAM_CAPACITY) {
            uint32_t bit = 1u << ((pc >> 2) & 31);
            entry_bitmap[phys >> 7] |= bit;
            if (pc < 0x20000000u) entry_segment_bitmaps[0][phys >> 7] |= bit;
            else if (pc >= 0x80000000u && pc < 0xA0000000u) entry_segment_bitmaps[1][phys >> 7] |= bit;
            else if (pc >= 0xA0000000u && pc < 0xC0000000u) entry_segment_bitmaps[2][phys >> 7] |= bit;
        }
        if (slot && pc != ds.handoff_pc) {
            slot->entries += 1;
            uint32_t ok = 0;
            slot->occ_crc = overlay_last_range_crc(pc, &ok);
            slot->occ_ok = uint8_t(ok);
            slot->ext_ra = cpu->gpr[RA];
        }
    }
    ds.handoff_pc = 0;

    // Dirty-entry poll: interpreted loops that keep re-entering must not starve interrupts.
    if (env_switch(dirty_entry_poll_switch)) {
        uint32_t sr = cpu->cop0[COP0_SR];
        bool deliverable = (i_stat & i_mask) != 0 && !in_exception() && (sr & 1) && (sr & 0x400);
        bool poll = deliverable;
        if (!poll) {
            ds.dirty_poll_counter += 1;
            poll = (ds.dirty_poll_counter & 63) == 0;
        }
        if (poll) {
            cpu->pc = pc;
            insns_at_last_check = dirty_counters.dirty_ram_insns;
            check_interrupts(cpu, pc);
            if (cpu->pc == 0) {
                cpu->pc = pc;
            } else if (((cpu->pc ^ pc) & 0x1FFFFFFF) != 0) {
                dirty_counters.dirty_ram_blocks += 1;
                ds.handoff_pc = cpu->pc;
                load_delay_commit(cpu);
                goto logged;
            }
        }
    }

    if (!interpret(cpu, pc, stop_pc, !inside, in_window, slot)) {
        disposed = false;
        goto done;
    }

logged:
    if (log_call) overlay_fp_log_push(phys, regs_before, cpu, 0);

finish:
    finish_dispatch(cpu, pc);

done:
    in_interpreter = saved_in_interpreter;
    exec_phase = saved_phase;
    return disposed;
}

bool translated_code_at(uint32_t pc) { return game_code_intact(pc) || bios_table_row_at(pc); }

bool translated_row_at(uint32_t pc) {
    uint32_t a = 0;
    return game_table_has_entry(pc) || bios_table_row_find(pc, &a);
}

bool safe_point_check(CpuContext* cpu, uint32_t pc, uint32_t site) {
    insns_at_last_check = dirty_counters.dirty_ram_insns;
    if (!irq_check_unmoved(pc)) latched_check(cpu, pc, site);
    if (bail_pending) return true;
    if (cpu->pc == 0 && pc != 0) {
        cpu->pc = pc;
        dirty_counters.pc_restores += 1;
    }
    if (((cpu->pc ^ pc) & 0x1FFFFFFF) != 0) return true;
    cpu->pc = pc;
    return false;
}

void host_stack_base_set(uintptr_t top, size_t size) {
    ds.stack_top = top;
    ds.stack_size = size;
}

size_t host_stack_in_use() {
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The registered stack when we run on it (the run loop's thread or the current fiber).
    if (ds.stack_top != 0 && here <= ds.stack_top && ds.stack_top - here <= ds.stack_size) return ds.stack_top - here;
    // Otherwise measure from the outermost dispatch seen on this stack.
    if (ds.auto_stack_top != 0 && here <= ds.auto_stack_top && ds.auto_stack_top - here < (size_t(64) << 20))
        return ds.auto_stack_top - here;
    return 0;
}

size_t host_stack_limit() {
    size_t limit = mixed_stack_limit_bytes();
    // Stay below the stack actually in use, with room for the host calls that follow the check.
    if (ds.stack_size != 0) {
        size_t cap = ds.stack_size > 128 * 1024 ? ds.stack_size - 64 * 1024 : ds.stack_size / 2;
        if (cap < limit) limit = cap;
    }
    return limit;
}

bool nested_static_call(CpuContext* cpu, uint32_t pc) {
    if (pc == WATCHED_CALL_PC) watch_count(watch_reentry_interp_8001A954);
    if (!game_code_intact(pc)) return false;
    if (env_switch(mixed_owner_switch) && host_stack_in_use() > host_stack_limit()) {
        // Unwind to the outermost dispatcher, which resumes at pc on a fresh host stack.
        cpu->pc = pc;
        bail_pending = true;
        return true;
    }
    int32_t saved_phase = exec_phase;
    exec_phase = 3;
    if (lockstep_func_window_high != 0) lockstep_func_arm(pc, cpu != nullptr);
    int ran = game_dispatch_static(cpu, pc);
    if (lockstep_func_window_high != 0) lockstep_func_finish(pc, cpu, ran != 0);
    exec_phase = saved_phase;
    return ran != 0;
}

bool interp_pc_in_range(uint32_t pc) { return in_range(pc & 0x1FFFFFFF); }

void interp_range_get(uint32_t* start, uint32_t* end) {
    if (start) *start = ds.range_start;
    if (end) *end = ds.range_end;
}

void interp_range_set(uint32_t start, uint32_t end) {
    ds.range_start = start;
    ds.range_end = end;
}

void interp_run_range_status(InterpRunStatus* out) {
    if (out) *out = ds.run_status;
}

bool interp_run_range(CpuContext* cpu, uint32_t start, uint32_t end, uint64_t budget) {
    const uint32_t ps = start & 0x1FFFFFFF, pe = end & 0x1FFFFFFF;
    if (cpu == nullptr || ds.range_start < ds.range_end || (start >> 29) != (end >> 29) || (start & 3) ||
        (end & 3) || ps >= pe) {
        ds.run_status = InterpRunStatus{6, start, start, end, 0, 0, 0};
        return false;
    }
    ds.range_start = ps;
    ds.range_end = pe;
    const uint64_t insns0 = dirty_counters.dirty_ram_insns;
    cpu->pc = start;
    uint32_t pc = start;
    uint32_t ra = cpu->gpr[RA];
    uint32_t reason = 0, return_pc = 0;
    for (;;) {
        if (pc == end) break;
        if (pc == 0) { reason = 1; break; }
        if (bail_pending) { reason = 3; break; }
        if (in_range(pc & 0x1FFFFFFF)) {
            if (dirty_counters.dirty_ram_insns - insns0 > budget) { reason = 4; break; }
            if (!dispatch_dynamic(cpu, pc, end)) { reason = 5; break; }
            pc = cpu->pc;
            ra = cpu->gpr[RA];
            continue;
        }
        // Outside the range only a call made from inside it may run, as a nested call.
        uint32_t site = ra - 8;
        bool site_inside = in_range(site & 0x1FFFFFFF);
        bool ra_ok = ra == end || in_range(ra & 0x1FFFFFFF);
        uint32_t call = interp_fetch_word(site);
        bool is_call = (call >> 26) == 3 || ((call >> 26) == 0 && (call & 0x3F) == 9);
        if (!site_inside || !ra_ok || !is_call) { reason = 2; break; }
        cpu->pc = 0;
        bios_backend_call(cpu, pc, ra);
        if (bail_pending) { reason = 3; break; }
        if (cpu->pc != 0 && cpu->pc != ra) {
            reason = 7;
            return_pc = cpu->pc;
            break;
        }
        cpu->pc = ra;
        pc = ra;
        ra = cpu->gpr[RA];
    }
    ds.range_start = 0;
    ds.range_end = 0;
    load_delay_commit(cpu);
    if (reason != 0) {
        ds.run_status = InterpRunStatus{reason, pc, start, end, ra, return_pc, dirty_counters.dirty_ram_insns - insns0};
        return false;
    }
    return true;
}

void detect_game_start(CpuContext* cpu, uint32_t pc) {
    if (ds.game_started || ds.game_entry_pc == 0) return;
    // The mod plan's boot patches wait for the entry PC. An interpreted run reaches it by a plain
    // jump from the boot code and never passes the dispatcher's entry hook, so it is offered here.
    if ((pc & 0x1FFFFFFF) == ds.game_entry_pc) interp_hook_ops.dispatch_step(pc);
    bool start = (pc & 0x1FFFFFFF) == ds.game_entry_pc ||
                 (text_guard_armed() && guest_in_game_window(pc) && game_code_intact(pc));
    if (start) {
        game_start_force(cpu);
        cdrom_apply_speed_divisor();   // the configured disc speed, only once the BIOS boot is over
    }
}

void game_start_force(CpuContext* cpu) {
    if (ds.game_started) return;
    ds.game_started = true;
    game_text_pages_clean();
    guest_ram_clear_low16();
    boot_state_capture(cpu);
}

void game_entry_pc_set(uint32_t pc) {
    ds.game_entry_pc = pc & 0x1FFFFFFF;
    ds.game_started = false;
}

bool game_started() { return ds.game_started; }
void game_started_set(bool flag) { ds.game_started = flag; }

uint32_t dispatch_poll_counters_reset() {
    insns_at_last_check = dirty_counters.dirty_ram_insns;
    uint32_t old = ds.dirty_poll_counter;
    ds.dirty_poll_counter = 0;
    return old;
}

const DirtyEntryStats* dirty_entry_stats() { return entry_stats; }

const DirtyEntryStats* dirty_entry_find(uint32_t pc) { return entry_slot(pc, pc & 0x1FFFFFFF, false); }

void dynamic_dispatch_reset() {
    in_interpreter = 0;
    exec_phase = 0;
    dirty_counters = DirtyDispatchCounters{};
    pczero_record = PcZeroRecord{};
    midblock_record = MidblockRecord{};
    std::memset(entry_bitmap, 0, sizeof entry_bitmap);
    std::memset(entry_segment_bitmaps, 0, sizeof entry_segment_bitmaps);
    watch_dispatch_80046264 = watched_counter_init();
    watch_dispatch_8001A954 = watched_counter_init();
    watch_reentry_interp_8001A954 = watched_counter_init();
    insns_at_last_check = 0;
    if (entry_stats) std::memset(entry_stats, 0, DIRTY_ENTRY_SLOTS * sizeof(DirtyEntryStats));
    ds = DispatchState{};
    env_switch_forget(dirty_entry_poll_switch);
    env_switch_forget(mixed_owner_switch);
}
