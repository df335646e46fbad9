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
//
// The dispatcher's state between two runs is kept here, so that the runner can do next()'s work
// itself for a branch that needs nothing but counting: with quick set, a target that is not PC 0,
// the stop PC or in the first 64 KiB (folded), while interrupt checks would only count
// themselves (irq_branch_checks_idle), no mod function hook is registered and the count reaches
// neither a multiple of 4,096 nor guard.
struct InterpChain {
    bool (*next)(InterpChain* chain, uint32_t executed, uint32_t word, uint32_t next_pc);
    uint32_t pc;
    uint32_t max;
    bool quick;          // the dispatcher allows the runner's own continuation
    bool page_dirty;     // the dispatcher's dirty-page memo: page_dirty for cur_page
    uint32_t cur_page;
    uint32_t h;          // where the dispatcher goes on
    uint64_t n;          // instructions counted so far in this dispatch
    uint64_t guard;      // the count at which the dispatcher stops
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

// Tests: the block builder's decode of word (in kernel RAM or ROM code, or elsewhere) gives the
// record, flow and line marks of the interpreter's own decode.
bool interp_block_decode_agrees(uint32_t word, bool kernel);

// Tests: the block at pc built as the runner builds it (runs of plain words four at a time)
// gives the records, flow and stepped answer of the same block built one word at a time.
bool interp_block_build_agrees(uint32_t pc);

// Tests: the block at pc built as the runner builds it finds its words marked in the
// executed-code map exactly when the runner's own check does.
bool interp_block_marks_agree(uint32_t pc);
