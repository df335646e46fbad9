// The mod runtime's hook context: hook nesting depth, the current mod plan and the CPU context
// a hook callback runs on. Saved and restored around guest exceptions and reset by the run
// loop's escape.
#pragma once
#include <cstdint>

struct CpuContext;

struct ModHookContext {
    int32_t depth;        // hook callbacks running
    const void* plan;     // current mod plan
    CpuContext* cpu;      // context of the running hook
};

void mod_hook_context_save(ModHookContext* out);
void mod_hook_context_restore(const ModHookContext* in);   // all zero: nothing runs
bool mod_hook_active();                                    // a hook callback runs (depth above 0)
