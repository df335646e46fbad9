// Precise slices: translated game code checks for interrupts only at block ends, so an
// interrupt that falls due inside a block arrives late. While slices are armed, every translated
// game block asks precise_slice_check first; when the next device event falls inside the block
// (or an interrupt is already deliverable) the block runs in the interpreter instead, one
// instruction at a time, taking the interrupt at the exact instruction, until a PC the
// dispatcher can continue from.
#pragma once
#include <cstdint>

struct CpuContext;

extern int32_t slice_active;   // 1 while a slice runs (JAL and JALR inside it are plain jumps)

// precise_slice_env_init (start-up: PSX_PRECISE_SLICE beginning with '1' arms the slices) is
// declared in core_setup.h.
// 0: the block runs as translated code. 1: a slice ran, cpu.pc holds where the dispatcher goes
// on, and the calling translated function leaves at once. block_length counts instructions;
// force runs a slice whatever the timing.
int32_t precise_slice_check(CpuContext* cpu, uint32_t block_pc, uint32_t block_length, int32_t force);

// Exit reasons of the last slice.
enum : uint32_t {
    SLICE_RUNNING = 0,
    SLICE_DISPATCHABLE = 1,
    SLICE_BAILED = 2,
    SLICE_BAIL_LATCH = 3,
    SLICE_ITERATIONS = 4,
};
constexpr uint32_t SLICE_MAX_ITERATIONS = 200000;

struct SliceStats {
    uint64_t slice_fired, slice_irq_taken;
    uint32_t slice_block, slice_first_pc, slice_first_insn;
    uint32_t slice_committed, slice_istat, slice_imask, slice_sr;
    uint32_t slice_entry_deliverable;
    // Exit record of the last slice.
    uint32_t exit_pc, reason, iter, dispatchable, dirty, in_text, want;
};
const SliceStats& slice_stats();

// Power-on: disarmed, switches unread, statistics cleared.
void precise_slices_reset();
