#include "runtime/core/interp_blocks.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The builder decodes four words at a time in vector lanes (x86-64 hosts).
#if defined(__SSE2__) && defined(__x86_64__)
#define BLOCK_VECTOR_BUILD 1
#else
#define BLOCK_VECTOR_BUILD 0
#endif

#include "runtime/core/interp_hooks.h"
#include "platform/env.h"
#include "runtime/core/bus.h"
#include "runtime/core/bus_fast_store.h"
#include "runtime/trace/record_frame.h"
#include "runtime/core/draw_distance.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/interp_decode.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/gte/pgxp.h"

#include "runtime/core/interp_blocks_runner.h"

namespace interp_blocks_detail {
namespace {
EnvSwitch reference_switch{"PSX_INTERP_REFERENCE", EnvRule::Exactly1};
}  // namespace
int8_t reference_state = -1;   // -1: not read from the environment yet
}  // namespace interp_blocks_detail

using namespace interp_blocks_detail;

void interp_blocks_flush() {
    // A block of an earlier epoch never matches (block_at compares the epoch), so the slots are
    // cleared only when the epoch wraps.
    if (++arena_epoch == 0) {
        for (Block& b : blocks) b = Block{1, 0, 0, 0, 0, nullptr, nullptr, nullptr, false, false, 0, nullptr, -1};
        arena_epoch = 1;
    }
    for (uint32_t& m : step_memo) m = 1;
    arena_used = 0;
}

bool interp_reference_path() {
    if (reference_state < 0) reference_state = env_switch(reference_switch) ? 1 : 0;
    return reference_state != 0;
}

void interp_reference_set(bool on) { reference_state = on ? 1 : 0; }

void interp_reference_from_env() {
    env_switch_forget(reference_switch);
    reference_state = -1;
}

int32_t interp_block_run(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max, uint32_t* executed,
                         uint32_t* last_word, uint32_t* next, InterpChain* chain) {
    // The step path without the runner's set-up: the reference, a stepped block, hooks on.
    if ((reference_state != 0 && interp_reference_path()) || step_memo[step_memo_index(pc)] == pc || !plain_ready())
        return mips_interp_run(cpu, pc, stop_pc, max, executed, last_word, next);
    if (interp_hook_mask & INTERP_HOOK_PGXP) return run_blocks<true>(cpu, pc, stop_pc, max, executed, last_word, next, chain);
    return run_blocks<false>(cpu, pc, stop_pc, max, executed, last_word, next, chain);
}
