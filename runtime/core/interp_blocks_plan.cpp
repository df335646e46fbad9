// Decoded blocks, line plans: the cycles and the scoreboard of a cache line (or of a self loop's
// pass) whose every fetch hits, worked out once and charged at once by the runner.
#include "runtime/core/interp_blocks_runner.h"

namespace interp_blocks_detail {

PlanExit plan_exits[PLAN_EXITS];
static uint32_t plan_exit_count = 1;   // entry 0 stands for "as it found it"

uint32_t build_serial = 0;   // builds so far

// A line's four records from a quiet scoreboard with the given cursor and latency.
struct PlanSim {
    uint32_t cycles;
    uint64_t live;
    uint32_t sb;
    CpuContext cpu;
};

static void plan_sim(PlanSim& s, const BlockOp* head, uint32_t len, uint8_t cursor, uint32_t latency) {
    std::memset(&s, 0, sizeof s);
    s.cpu.load_delay[LOAD_REG_NONE] = uint8_t(latency);
    s.cpu.load_delay_cursor = cursor;
    s.cpu.last_load_reg = LOAD_REG_NONE;
    s.cpu.pending_load_reg = LOAD_REG_NONE;
    s.cpu.pending_load_latency = latency;
    s.sb = SB_QUIET;
    Countdown ch;
    constexpr uint32_t TOP = 1u << 30;
    const uint64_t left = plan_replay(&s.cpu, head, head + len, ch, s.live, SB_QUIET, TOP);
    s.cycles = TOP - uint32_t(left);
    s.sb = uint32_t(left >> 32);
}

// The plan of the len records from head, all of whose fetches hit, entered with a quiet
// scoreboard (or one left to settle): their cycles and the plan_exits entry of the scoreboard
// they leave. With branch_last, the last record is a branch, of which only the tick counts.
// False when a record is not one a plan covers, the cycles are more than most, or
// the scoreboard they leave depends on the quiet one they found or is busy.
static bool plan_work_out(const BlockOp* head, uint32_t len, uint32_t most, uint32_t& cycles, uint8_t& exit,
                   bool branch_last = false) {
    bool loads = false;
    for (uint32_t i = 0; i < len - (branch_last ? 1 : 0); ++i) {
        const uint8_t k = head[i].runner;
        if (!simple_runner(k) && !plan_load(k) && !plan_store(k)) return false;
        loads |= plan_load(k);
    }
    // Two quiet scoreboards that differ in everything a quiet one may differ in.
    static_assert(FAST_LOAD_LATENCY != 2, "the two latencies tell a kept slot 32 from a written one");
    static PlanSim a, b;
    plan_sim(a, head, len, 0, FAST_LOAD_LATENCY);
    plan_sim(b, head, len, 31, 2);
    if (a.cycles != b.cycles || a.cycles > most) return false;
    cycles = a.cycles;
    if (!loads) {
        // Quiet ticks only charge their cycle.
        exit = 0;
        return true;
    }
    const CpuContext &x = a.cpu, &y = b.cpu;
    if (std::memcmp(x.load_delay, y.load_delay, 32) != 0 || x.load_delay_cursor != y.load_delay_cursor ||
        x.last_load_reg != y.last_load_reg || x.pending_load_reg != y.pending_load_reg ||
        x.pending_load_latency != y.pending_load_latency || uint32_t(a.live) != uint32_t(b.live) || a.sb != b.sb)
        return false;
    // A busy scoreboard after the records: the next tick is the full one, nothing to gain.
    if (a.sb == SB_BUSY) return false;
    const bool kept = x.load_delay[32] == FAST_LOAD_LATENCY && y.load_delay[32] == 2;
    if (!kept && x.load_delay[32] != y.load_delay[32]) return false;
    PlanExit e;
    std::memset(&e, 0, sizeof e);
    // The live mask's bit 32 is read by nothing: the low bits are the counting slots.
    std::memcpy(e.left.bytes, x.load_delay, 40);
    e.left.live = uint32_t(a.live);
    e.left.sb = a.sb;
    e.slot32_kept = kept;
    // A miss (fetch_miss, icache_miss): the cursor's count ended, the cursor back to 0.
    e.missed = e.left;
    const uint8_t cur = x.load_delay_cursor;
    e.missed.bytes[cur] = 0;
    e.missed.bytes[33] = 0;
    e.missed.live &= ~(uint64_t(1) << cur);
    if (a.sb == SB_CREDIT) e.missed.sb = SB_SETTLE;
    uint32_t i = 1;
    while (i < plan_exit_count && std::memcmp(&plan_exits[i], &e, sizeof e) != 0) ++i;
    if (i == plan_exit_count) {
        if (plan_exit_count == PLAN_EXITS) return false;
        plan_exits[plan_exit_count++] = e;
    }
    exit = uint8_t(i);
    return true;
}

// The plan of the line whose first record is head (the line's four records in the block).
__attribute__((noinline)) void line_plan_work_out(LinePlan& lp, const BlockOp* head) {
    lp.state = PLAN_NEVER;
    if (head->pc >= 0xA0000000u) return;   // uncached: every fetch reads the bus
    uint32_t cycles = 0;
    uint8_t exit = 0;
    if (!plan_work_out(head, 4, 255 - PLAN_READY, cycles, exit)) return;
    lp.state = uint8_t(PLAN_READY + cycles);
    lp.exit = exit;
}

// The plan of a self loop's pass (Block::pass_state): its records up to the closing branch and
// the branch's tick, run from the block's first while every fetch hits (the runner's self link
// has the tag checks off). A register jump (whose target is checked before its tick) is not
// planned.
__attribute__((noinline)) void pass_plan_work_out(Block& b) {
    b.pass_state = PLAN_NEVER;
    if (b.count < 3 || b.ops[b.count - 2].runner < R_BEQ || b.ops[b.count - 2].runner > R_J) return;
    uint32_t cycles = 0;
    uint8_t exit = 0;
    if (!plan_work_out(b.ops, b.count - 1, 1u << 20, cycles, exit, true)) return;
    b.pass_state = PLAN_READY;
    b.pass_cycles = cycles;
    b.pass_exit = exit;
}

}  // namespace interp_blocks_detail
