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

// mips_interp_run's contract, from decoded blocks.
int32_t interp_block_run(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max, uint32_t* executed,
                         uint32_t* last_word, uint32_t* next);

// Forget every block (with the step's decode cache).
void interp_blocks_flush();

// The reference path: the dispatcher runs mips_interp_run step by step instead of the blocks.
// On when PSX_INTERP_REFERENCE is exactly "1", or as set by tests and benchmarks.
bool interp_reference_path();
void interp_reference_set(bool on);
void interp_reference_from_env();   // back to the environment's answer
