// The mod runtime's hook context: which plug-in's callback runs, on which CPU context, whether
// its entry hook asked to replace the function, and how deeply function hooks nest. Exception
// delivery saves it before the guest's handler runs and restores it after; the run loop's
// escape empties it (both through runtime/core/hook_context.h). Also the scope every plug-in
// callback runs in.
#pragma once
#include <cstdint>

#include "runtime/core/hook_context.h"   // ModHookState

// Copies the four fields out (when out is given); returns hook_replace.
uint8_t mod_hook_context_save(ModHookState* out);
// Copies them back (hook_replace as 0 or 1); null empties the context, sandbox nesting included.
void mod_hook_context_restore(const ModHookState* in);
bool mod_hook_active();   // a function hook runs (hook_depth above 0)

// The three fields every callback scope sets and gives back.
struct ModHookSaved {
    const TanveliskV4::ModPlanPlugin* current_plugin;
    CpuContext* hook_cpu;
    uint8_t hook_replace;
};
ModHookSaved mod_hook_enter(const TanveliskV4::ModPlanPlugin* plugin, CpuContext* cpu);   // sets replace 0
void mod_hook_leave(const ModHookSaved& saved);

// Runs a plug-in callback with the context set to {plugin, cpu, no replace}. The previous context
// is restored afterwards, also when the callback throws (the exception then goes on). Nothing
// with a destructor lives in this frame, so the guest's longjmp-based exits may cross it.
template <typename F>
inline void mod_hook_run(const TanveliskV4::ModPlanPlugin* plugin, CpuContext* cpu, F&& callback) {
    const ModHookSaved saved = mod_hook_enter(plugin, cpu);
    try {
        callback();
    } catch (...) {
        mod_hook_leave(saved);
        throw;
    }
    mod_hook_leave(saved);
}
