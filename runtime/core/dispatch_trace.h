// Diagnostic records on the dispatch path: segment misses (a function reached through another
// address segment than the one its table row knows) and the function-entry trace fed by every
// pass of the BIOS dispatcher (recent dispatches, stack switches, optional entry-argument ring).
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// ---- Segment misses ----
constexpr uint32_t SEGMENT_MISS_RING_SIZE = 4096;
constexpr uint32_t SEGMENT_MISS_HASH_SIZE = 1024;

struct SegmentMissEntry {
    uint64_t seq;
    uint32_t pc;      // address dispatched
    uint32_t home;    // the segment form the tables know
    uint32_t ra;
    uint32_t sp;
    uint32_t frame;   // cur_frame
    uint32_t kind;    // 1 = BIOS, 0 = game
};

using TableHasEntryFn = bool (*)(uint32_t pc);

// Returns 0 when has_entry is null or accepts pc; else the first accepted alias (KUSEG, KSEG0,
// KSEG1 form), recorded as a game miss, or 0 when none is accepted.
uint32_t segment_miss_probe(uint32_t pc, TableHasEntryFn has_entry, uint32_t ra, uint32_t sp,
                            uint32_t frame);
void segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                         uint32_t kind);
uint32_t segment_alias_find(uint32_t pc, TableHasEntryFn has_entry);   // the probe's search, no record
uint64_t segment_miss_total();
uint32_t segment_miss_unique();
void segment_miss_entry(SegmentMissEntry* out, uint32_t i);           // ring entry i modulo 4096
const char* segment_kind_name(uint32_t kind);                          // "bios" for 1, else "game"
void segment_miss_reset();
// The n most frequent PCs, count descending, ties by PC ascending; any output may be null.
uint32_t segment_miss_top(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                          uint32_t n);

// ---- Function-entry trace ----
constexpr uint32_t DISPATCH_RING_SIZE = 128;
constexpr uint32_t STACK_SWITCH_RING_SIZE = 512;
constexpr uint32_t FNTRACE_RING_SIZE = 0x400000;
constexpr uint32_t FNTRACE_MAX_TARGETS = 32;

struct DispatchRingEntry {
    uint64_t cycle;
    uint32_t pc;
    uint32_t ra;
    uint32_t sp;
};

struct StackSwitchEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t prev_sp;
    uint32_t new_sp;
    uint32_t target;
    uint32_t ra;
    uint32_t tcb;
    uint32_t frame;
};

struct FnTraceEntry {
    uint32_t frame;
    uint32_t target;
    uint32_t ra;
    uint32_t a0, a1, a2, a3;
    uint32_t s3;
    uint32_t sp;
};

// While set, the function-entry trace records nothing (shared with the instruction-freeze
// command and the dispatcher's freeze watch).
extern bool trace_frozen;

// The instruction freeze watch: the debug commands set the physical address and the
// occurrence; the dynamic dispatcher counts the native calls it logs at that address, and the
// occurrence whose number is nth freezes the trace and latches the registers of that call.
struct InsnFreezeWatch {
    uint32_t addr;        // physical address, 0 = off
    uint32_t nth;
    uint32_t count;
    uint32_t on_target;
};
struct InsnFreezeSnapshot {
    uint32_t valid, pc, insn, tcb;
    uint32_t regs[32];
};
extern InsnFreezeWatch insn_freeze;
extern InsnFreezeSnapshot insn_freeze_snapshot;
// One logged native call at insn_freeze.addr (the caller has compared the address): pc as
// dispatched, regs the registers before the call (gpr[0..31]).
void insn_freeze_hit(uint32_t pc, const uint32_t* regs);
void insn_freeze_reset();   // watch off, nothing latched

// Called by the BIOS dispatcher at the top of every dispatch pass.
void fntrace_hook(CpuContext* cpu, uint32_t pc);

void fntrace_arm_target(uint32_t pc);   // 0xFFFFFFFF: trace all; 0: clear; else add (at most 32)
void fntrace_clear_targets();
uint32_t fntrace_target_count();
uint32_t fntrace_target_at(uint32_t i);   // 0 out of range
bool fntrace_all_targets();
void fntrace_reset_seq();
void fntrace_parse_env(const char* name);   // arms targets from the variable named

// Readers for the diagnostics. Sequences count every record ever written; entry i is taken
// modulo the ring size. fntrace_entry answers false while the big ring has not been allocated.
uint64_t dispatch_ring_seq();
void dispatch_ring_entry(DispatchRingEntry* out, uint64_t i);
uint64_t stack_switch_seq();
void stack_switch_entry(StackSwitchEntry* out, uint64_t i);
uint64_t fntrace_seq();
bool fntrace_entry(FnTraceEntry* out, uint64_t i);
bool fntrace_ring_allocated();

uint32_t current_frame();    // cur_frame
uint64_t current_cycle();    // scheduler_now
uint32_t guest_read32_thunk(CpuContext* cpu, uint32_t address);   // the context's read32

// Power-on state of both records (the big ring, once allocated, is kept and its sequence reset).
void dispatch_trace_reset();
