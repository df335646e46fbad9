// MIPS R3000A interpreter: executes one guest instruction (plus the delay slot of a branch or
// jump) on the CpuContext with the same bus callbacks, cycle charges, interlock hooks and
// precision hooks as translated code. It runs every guest PC that has no usable translation:
// RAM, the kernel area and BIOS ROM.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"

// Bail state: set when an instruction cannot be executed. The caller clears `interp_bail`
// before a run and tests it after every step.
extern bool interp_bail;
extern uint32_t bail_pc;
extern uint32_t bail_insn;
extern const char* bail_reason;   // "control-transfer in delay slot", "primary opcode", ...

// Executed-code maps read by the overlay capture: one bit per word of the first 8 MB
// (word phys >> 7, bit (pc >> 2) & 31) and one bit per 4 KiB page (word phys >> 17).
extern uint32_t executed_word_bitmap[65536];
extern uint32_t executed_page_bitmap[64];
// Bumped by everything that clears bits of the executed-code maps (setting bits needs no bump):
// a block found fully marked at the current generation stays marked until the next bump.
extern uint32_t executed_map_generation;
inline void executed_map_generation_bump() {
    ++executed_map_generation;
    ++code_view_serial;
}

// Executes the instruction `word` found at `pc`. *next is set to pc + 4 on entry.
// 0: continue at *next. 1: control moved, the new PC is in cpu->pc (also after a bail).
int32_t mips_interp_step(CpuContext* cpu, uint32_t pc, uint32_t word, uint32_t* next);

// Runs straight-line code from pc with mips_interp_step semantics, fetching each word itself.
// Stops after the first step that returns non-zero, bails or is a COP0 instruction, when
// *executed reaches max, or when the next PC equals stop_pc; returns that step's result with
// its word in *last_word and its next PC in *next. Returns -1 when the fetch at *next fails
// (the instructions before it are counted in *executed).
int32_t mips_interp_run(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max, uint32_t* executed,
                        uint32_t* last_word, uint32_t* next);

// The word at pc from RAM (mirror-folded) or BIOS ROM; 0xFFFFFFFF (never plausible) for any
// address that holds no fetchable memory.
uint32_t interp_fetch_word(uint32_t pc);
// Bounds-checked instruction fetch: false when pc is misaligned or lies outside RAM and ROM.
bool interp_fetch(uint32_t pc, uint32_t* word);

// Runs the instruction at pc as the delay slot of a JR/JALR (bails on a control transfer).
void interp_delay_slot(CpuContext* cpu, uint32_t pc);
// Steps word as the delay slot of the branch at branch_pc (an exception there names the branch);
// the caller has fetched it and counts it. Returns 1 when the slot took control itself (an
// exception or a system call that left a PC), else 0 (a bail too, reported in interp_bail).
int32_t interp_step_delay_slot(CpuContext* cpu, uint32_t branch_pc, uint32_t word);

// Whether a word looks like code the interpreter executes.
bool insn_plausible(uint32_t word);

// Word and halfword loads with the RAM fast path and load bookkeeping.
uint32_t interp_load_u16(CpuContext* cpu, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t interp_load_u32(CpuContext* cpu, uint32_t address, uint32_t rt, uint32_t mask);

// The delayed-load slot of kernel and BIOS code.
struct InterpLoadDelaySlot {
    uint32_t reg;
    uint32_t value;
    bool aged;
    bool pending;
};
void load_delay_commit(CpuContext* cpu);                 // write a pending load into its register
void load_delay_clear();                                 // drop it (after a snapshot load)
void load_delay_save(InterpLoadDelaySlot* out);          // render-pass checkpoints; null: nothing
void load_delay_restore(const InterpLoadDelaySlot* in);
bool load_delay_is_pending();

// While a delay slot executes: the PC of its branch (exception entry reports it as EPC with
// CAUSE.BD set). 0 otherwise.
uint32_t interp_branch_delay_pc();

// Hook families the interpreter calls per instruction. They are called when their engine
// reports itself active, or always when forced (benchmarks and tests measure their cost).
enum : uint32_t {
    INTERP_HOOK_PGXP = 1,        // precision data-flow hooks
    INTERP_HOOK_WIDESCREEN = 2,  // widescreen site tests and value operations
};
void interp_hooks_force(uint32_t mask);
void interp_hooks_refresh();     // re-read the engines' active states
uint32_t interp_hooks_current();
extern uint32_t interp_hook_mask;   // the families called now (interp_hooks_current)

// Forget every cached decode (after site lists change).
void interp_decode_cache_flush();

// Power-on state: no pending load, no bail, empty bitmaps and decode cache.
void interp_reset();
