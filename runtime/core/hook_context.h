// The mod runtime's hook context as the execution core keeps it: exception delivery saves it
// before the guest's handler runs and restores it after, the run loop's escape empties it, and
// the save-state points refuse while a function hook runs. Also the guard that keeps a plug-in
// running for this player's view only from changing what the other players see, for the runtime
// services a plug-in may call. The mod runtime fills in the table at start-up; the defaults
// answer as with no mod: an empty context, no hook running, no guard, plain bus reads.
#pragma once
#include <cstdint>

struct CpuContext;
namespace TanveliskV4 {
struct ModPlanPlugin;
}

// Which plug-in's callback runs, on which CPU context, whether its entry hook asked to replace
// the function, and how deeply function hooks nest.
struct ModHookState {
    uint32_t hook_depth;
    const TanveliskV4::ModPlanPlugin* current_plugin;
    CpuContext* hook_cpu;
    uint8_t hook_replace;
};

struct HookContextOps {
    // Copies the four fields out (when out is given); returns hook_replace.
    uint8_t (*save)(ModHookState* out);
    // Copies them back; null empties the context, sandbox nesting included.
    void (*restore)(const ModHookState* in);
    bool (*active)();               // a function hook runs
    int32_t (*guard_active)();      // non-zero (the refusal code) while the own-view guard holds
    uint32_t (*guest_read8)(uint32_t addr);   // a guest byte read, without side effects under the guard
};
extern HookContextOps hook_context_ops;
void hook_context_ops_default();
