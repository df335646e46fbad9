/*
 * Passes each reported guest call to two independent watches, each with its own static state that
 * the arm functions clear first. The cycle watch fills a table and disarms itself when the table
 * is full; the range trap captures the argument registers, ra and sp of one call and then disarms.
 * Results stay readable until the next arm or clear.
 */
#include "diagnostics/guest_call_watch.h"

#include <cstring>

#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"

namespace {
CycWatchState cyc{};
DirtyBreakState brk{};

void store_hit(uint32_t pc, uint64_t cycles) {
    if (cyc.hits < cyc.max_hits) {
        cyc.table[cyc.hits] = CycWatchHit{cyc.hits, pc, cycles};
        cyc.hits += 1;
    }
    if (cyc.hits >= cyc.max_hits) cyc.armed = false;
}

void watch_cycles(uint32_t target) {
    const uint64_t now = scheduler_now();
    // Dropping the top three bits makes the segment mirrors equal: 0x80012340 and 0xA0012340 both
    // become 0x00012340.
    const uint32_t phys = target & 0x1FFFFFFF;
    if (phys == cyc.last_target && now == cyc.last_cycle) return;
    cyc.last_target = phys;
    cyc.last_cycle = now;
    if (cyc.end_phys != 0) {
        // An anchor call inside an open window does not restart it, so the length runs from the
        // first anchor call to the next end call.
        if (!cyc.in_window) {
            if (phys == cyc.anchor_phys) {
                cyc.in_window = true;
                cyc.window_start = now;
            }
        } else if (phys == cyc.end_phys) {
            cyc.in_window = false;
            store_hit(cyc.end, now - cyc.window_start);
        }
    } else if (phys == cyc.anchor_phys) {
        store_hit(cyc.anchor, now);
    }
}
}  // namespace

void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t capacity) {
    if (capacity < 1) capacity = 1;
    if (capacity > CYC_WATCH_MAX) capacity = CYC_WATCH_MAX;
    std::memset(&cyc, 0, sizeof cyc);
    cyc.anchor = anchor;
    cyc.anchor_phys = anchor & 0x1FFFFFFF;
    cyc.end = end;
    cyc.end_phys = end & 0x1FFFFFFF;
    cyc.max_hits = capacity;
    // A masked target never exceeds 0x1FFFFFFF, so this value cannot match and the first call is
    // not dropped as a duplicate.
    cyc.last_target = 0xFFFFFFFF;
    cyc.last_cycle = ~0ull;
    cyc.armed = true;
}

void cyc_watch_clear() { std::memset(&cyc, 0, sizeof cyc); }
const CycWatchState& cyc_watch_state() { return cyc; }

void dirty_break_arm(uint32_t low, uint32_t high) {
    brk = DirtyBreakState{};
    brk.low = low;
    brk.high = high;
    brk.armed = true;
}

void dirty_break_clear() { brk = DirtyBreakState{}; }
const DirtyBreakState& dirty_break_state() { return brk; }

int guest_call_watch(uint32_t target, const CpuContext* cpu) {
    if (cyc.armed) watch_cycles(target);
    // The range is compared with the unmasked target, so low and high must use the same segment as
    // the calls.
    if (!brk.armed || target < brk.low || target >= brk.high) return 0;
    brk.armed = false;   // one shot
    brk.hits += 1;
    brk.target = target;
    if (cpu) {
        brk.ra = cpu->gpr[31];
        brk.a0 = cpu->gpr[4];
        brk.a1 = cpu->gpr[5];
        brk.a2 = cpu->gpr[6];
        brk.a3 = cpu->gpr[7];
        brk.sp = cpu->gpr[29];
    }
    brk.frame = uint32_t(cur_frame);
    return 1;
}

void guest_call_watch_reset() {
    cyc_watch_clear();
    dirty_break_clear();
}
