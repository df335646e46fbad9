// Dynamic dispatch: runs guest PCs that the static tables do not serve (dirty RAM, kernel code
// without a translation, BIOS ROM, overlays) through translated code where it still exists and
// otherwise in the interpreter; the interpreter range runs; game-start detection.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/core/cpu_context.h"

// Execution-state globals.
extern int32_t in_interpreter;   // 1 while dispatch_dynamic runs
extern int32_t exec_phase;       // 1 interpreter, 2 native overlay, 3 translated, 4 GPU commands

// Counters reported by the diagnostics.
struct DirtyDispatchCounters {
    uint64_t dirty_ram_blocks;
    uint64_t dirty_ram_insns;
    uint64_t dirty_dispatches;
    uint64_t dirty_ram_aborts;
    uint64_t dirty_ram_guard_yields;
    uint64_t native_handoffs;
    uint64_t dirty_pump_count;
    uint64_t dirty_pump_max_gap_insns;
    uint64_t pczero_count;
    uint64_t midblock;
    uint64_t sentinel_dispatches;
    uint64_t sentinel_outside_exception;
    uint64_t pc_restores;
};
extern DirtyDispatchCounters dirty_counters;

// First dispatch that ended with cpu.pc = 0.
struct PcZeroRecord {
    uint32_t pczero_addr, pczero_ra, pczero_in_exc, pczero_async_rfe, pczero_dirty_safe;
};
extern PcZeroRecord pczero_record;

// Last run that stopped at an interpreter bail after some progress.
struct MidblockRecord {
    uint32_t entry, entry_ra, entry_sp;
    uint64_t entry_insns;
    uint32_t last_pc, last_insn;
    const char* reason;
};
extern MidblockRecord midblock_record;

// Per-entry statistics of interpreted code (262,144 slots, allocated on first use).
struct DirtyEntryStats {
    uint32_t pc;       // physical entry PC; 0 = empty
    uint64_t hits;
    uint64_t insns;
    uint64_t entries;
    uint32_t occ_crc;
    uint8_t occ_ok;
    uint32_t ext_ra;
};
constexpr uint32_t DIRTY_ENTRY_SLOTS = 0x40000;
const DirtyEntryStats* dirty_entry_stats();           // null until the first counted dispatch
const DirtyEntryStats* dirty_entry_find(uint32_t pc); // the slot of a physical PC, or null

// Entry bitmaps: all entries, then KUSEG, KSEG0, KSEG1 entries.
extern uint32_t entry_bitmap[65536];
extern uint32_t entry_segment_bitmaps[3][65536];

// Call counters of two watched functions.
struct WatchedCallEntry { uint32_t frame, calls; uint64_t cycle; };
struct WatchedCallCounter {
    WatchedCallEntry history[32];
    uint64_t pushed;
    uint32_t cur_count;
    uint32_t cur_frame;
    uint32_t max_per_frame;
};
extern WatchedCallCounter watch_dispatch_80046264;
// The function whose dispatches and nested calls the two counters below count.
constexpr uint32_t WATCHED_CALL_PC = 0x8001A954u;
extern WatchedCallCounter watch_dispatch_8001A954;
extern WatchedCallCounter watch_reentry_interp_8001A954;

// Status of the last failed interp_run_range.
struct InterpRunStatus {
    uint32_t reason;     // 1 pc 0, 2 escaped the range, 3 bail, 4 budget, 5 not runnable, 6 refused, 7 wild return
    uint32_t pc;
    uint32_t start;
    uint32_t end;
    uint32_t ra;
    uint32_t return_pc;
    uint64_t insns;
};

bool dispatch_dynamic(CpuContext* cpu, uint32_t pc, uint32_t stop_pc);
bool interp_run_range(CpuContext* cpu, uint32_t start, uint32_t end, uint64_t budget);
void interp_range_get(uint32_t* start, uint32_t* end);
void interp_range_set(uint32_t start, uint32_t end);
void interp_run_range_status(InterpRunStatus* out);
bool interp_pc_in_range(uint32_t pc);               // physical pc inside the active range

bool nested_static_call(CpuContext* cpu, uint32_t pc);
// Translated code exists for pc: a game row whose code is intact, or a BIOS-table row (kernel
// rows only while the kernel function is blessed). Where none exists the interpreter keeps the PC.
bool translated_code_at(uint32_t pc);
// A game or BIOS-table row names pc, whatever its code checks would say; asks no check (nothing
// is counted or verified).
bool translated_row_at(uint32_t pc);
bool safe_point_check(CpuContext* cpu, uint32_t pc, uint32_t site);

void detect_game_start(CpuContext* cpu, uint32_t pc);
void game_entry_pc_set(uint32_t pc);
bool game_started();
void game_started_set(bool flag);
void game_start_force(CpuContext* cpu);

uint32_t dispatch_poll_counters_reset();
// Dispatcher state the call-outs share.
extern uint64_t insns_at_last_check;

// Host-stack guard of nested translated calls. The run loop and every fiber entry register the
// stack they run on (its highest address and size); the guard measures the stack in use from
// there, and keeps its limit below that stack's size. Without a registered stack it measures
// from the outermost dispatch.
void host_stack_base_set(uintptr_t top, size_t size);
size_t host_stack_in_use();
size_t host_stack_limit();     // PSX_MIXED_STACK_KB (default 700 KiB), capped by the stack size

// Power-on state of everything above.
void dynamic_dispatch_reset();
