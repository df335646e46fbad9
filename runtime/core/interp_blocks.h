// Decoded blocks for the interpreter: runs of guest instructions decoded once (ended by a branch
// and its delay slot, a COP0 or system instruction, or the end of a 4 KiB page), kept per PC and
// checked against the code words on every entry, so changed code is decoded afresh. A block runs
// with threaded dispatch and the per-instruction work of the step reduced to what is in effect:
// cycle charges go into a local countdown while they only defer, the load-delay scoreboard runs
// only while a load is in flight, and the executed-code map is tested once per block.
// Everything the plain runner does not do itself (hooks on, delayed kernel loads, COP0, GTE,
// MULT/DIV, calls) runs as the interpreter's own step, so both leave the same state.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// The dispatcher's continuation after a branch the block runner ran itself: next() does the
// dispatcher's work between two runs (counting `executed` instructions, the last of them with
// its word and next PC) and returns true to go on from pc with at most max instructions.
struct InterpChain {
    bool (*next)(InterpChain* chain, uint32_t executed, uint32_t word, uint32_t next_pc);
    uint32_t pc;
    uint32_t max;
};
constexpr int32_t INTERP_CHAIN_ENDED = -2;   // the continuation ended the run (nothing to count)

// mips_interp_run's contract, from decoded blocks. With a chain, a branch the runner ran goes
// through chain->next and the run goes on, or ends with INTERP_CHAIN_ENDED.
int32_t interp_block_run(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max, uint32_t* executed,
                         uint32_t* last_word, uint32_t* next, InterpChain* chain = nullptr);

// Forget every block (with the step's decode cache).
void interp_blocks_flush();

// The reference path: the dispatcher runs mips_interp_run step by step instead of the blocks.
// On when PSX_INTERP_REFERENCE is exactly "1", or as set by tests and benchmarks.
bool interp_reference_path();
void interp_reference_set(bool on);
void interp_reference_from_env();   // back to the environment's answer
