/*
 * Routes interpreter hook calls through a replaceable table of function pointers whose initial
 * entries do nothing, so callers need no null checks while those entries stand.
 */
#include "runtime/core/interp_hooks.h"

bool mod_function_hooks_registered = false;
bool mod_word_hooks_registered = false;
// Holds 1 << MOD_HOOK_FILTER_BITS bits, 64 per element, all zero at startup.
uint64_t mod_function_hook_filter[(1u << MOD_HOOK_FILTER_BITS) / 64];

namespace {
bool no_function_hooks(CpuContext*, uint32_t) { return false; }
void no_word_hooks(CpuContext*, uint32_t, uint32_t) {}
bool no_word_hook_at(uint32_t) { return false; }
int no_dispatch_hook(CpuContext*, uint32_t) { return 0; }
void no_dispatch_step(uint32_t) {}
}  // namespace

InterpHookOps interp_hook_ops = {no_function_hooks, no_word_hooks, no_word_hook_at, no_dispatch_hook, no_dispatch_step};

// Puts back the do-nothing entries only; the registered flags and the filter keep their values.
void interp_hook_ops_default() {
    interp_hook_ops = InterpHookOps{no_function_hooks, no_word_hooks, no_word_hook_at, no_dispatch_hook, no_dispatch_step};
}

int bios_dispatch_hook_run(CpuContext* cpu, uint32_t pc) { return interp_hook_ops.dispatch_hook_run(cpu, pc); }
