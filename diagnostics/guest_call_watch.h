// Watches on guest calls: the cycle watch (cycles between calls to an anchor and an end PC, or
// the cycle of each anchor call) and the one-shot dirty-break trap on a call into an address
// range. Fed by guest_call_watch; armed from PSX_CYC_WATCH or by the debug commands.
#pragma once
#include <cstdint>

struct CpuContext;

constexpr uint32_t CYC_WATCH_MAX = 1024;

struct CycWatchHit {
    uint32_t hit_index;
    uint32_t pc;
    uint64_t cycles;   // window length with an end PC, else the cycle of the anchor call
};

struct CycWatchState {
    bool armed;
    uint32_t anchor, anchor_phys;
    uint32_t end, end_phys;   // 0: no window
    uint32_t max_hits;        // 1..1024
    uint32_t hits;
    bool in_window;
    uint64_t window_start;
    uint32_t last_target;     // de-duplication of one call seen twice at one cycle
    uint64_t last_cycle;
    CycWatchHit table[CYC_WATCH_MAX];
};

struct DirtyBreakState {
    bool armed;
    uint32_t low, high;       // [low, high)
    uint64_t hits;
    uint32_t target, ra, a0, a1, a2, a3, sp, frame;
};

// Arms the cycle watch: anchor and end are guest PCs (end 0: none), capacity clamped to 1..1024.
void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t capacity);
void cyc_watch_clear();
const CycWatchState& cyc_watch_state();

void dirty_break_arm(uint32_t low, uint32_t high);
void dirty_break_clear();
const DirtyBreakState& dirty_break_state();

// One guest call: feeds the cycle watch and the dirty-break trap; 1 when the trap fired.
int guest_call_watch(uint32_t target, const CpuContext* cpu);

void guest_call_watch_reset();   // power-on (tests)
