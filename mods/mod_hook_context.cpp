/*
 * Swaps the hook fields of the shared mod runtime state in and out. Callback scopes use the enter
 * and leave pair and must nest, since a leave puts back what its own enter returned; save and
 * restore carry the nesting depth as well.
 */
#include "mods/mod_hook_context.h"

#include "mods/mod_runtime.h"

uint8_t mod_hook_context_save(ModHookState* out) {
    const ModRuntime& rt = mod_runtime();
    if (out) *out = ModHookState{uint32_t(rt.hook_depth), rt.current_plugin, rt.hook_cpu, rt.hook_replace};
    return rt.hook_replace;
}

void mod_hook_context_restore(const ModHookState* in) {
    ModRuntime& rt = mod_runtime();
    if (!in) {
        rt.hook_depth = 0;
        // A saved context does not hold this depth. Left above zero here, it could keep
        // mods_guard_active on after the hook is gone.
        rt.sandbox_depth = 0;
        rt.current_plugin = nullptr;
        rt.hook_cpu = nullptr;
        rt.hook_replace = 0;
        return;
    }
    rt.hook_depth = int32_t(in->hook_depth);
    rt.current_plugin = in->current_plugin;
    rt.hook_cpu = in->hook_cpu;
    rt.hook_replace = in->hook_replace != 0 ? 1 : 0;
}

bool mod_hook_active() { return mod_runtime().hook_depth != 0; }

ModHookSaved mod_hook_enter(const TanveliskV4::ModPlanPlugin* plugin, CpuContext* cpu) {
    ModRuntime& rt = mod_runtime();
    const ModHookSaved saved{rt.current_plugin, rt.hook_cpu, rt.hook_replace};
    rt.current_plugin = plugin;
    rt.hook_cpu = cpu;
    rt.hook_replace = 0;
    return saved;
}

void mod_hook_leave(const ModHookSaved& saved) {
    ModRuntime& rt = mod_runtime();
    rt.current_plugin = saved.current_plugin;
    rt.hook_cpu = saved.hook_cpu;
    rt.hook_replace = saved.hook_replace;
}
