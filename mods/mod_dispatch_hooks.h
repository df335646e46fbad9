// Mod hook dispatch: trusted plug-ins attach host code to the running game as function hooks at a
// guest function's entry PC (an entry callback that runs first, or a replace callback that may
// stand in for the function), dispatch hooks at PCs of the reserved window 0x0F000000..0x0FFFFFFF
// that the BIOS dispatcher reaches, and instruction-word hooks at RAM addresses the interpreter
// executes (see runtime/core/interp_hooks.h for the hot-path side). Plug-in activation fills the plan's
// lists; static hooks (the game filter) are only ever added.
#pragma once
#include <cstdint>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_resolution.h"

struct CpuContext;

struct ModFunctionHook {
    uint32_t pc;                              // physical (guest PC AND 0x1FFFFFFF)
    TanveliskV4::ModHookBefore entry;         // may be null
    TanveliskV4::ModHookReplace replace;      // may be null
    const TanveliskV4::ModPlanPlugin* plugin; // null for a static hook
};
struct ModDispatchHook {
    uint32_t pc;   // physical
    TanveliskV4::ModHookBefore callback;
    const TanveliskV4::ModPlanPlugin* plugin;
};
struct ModWordHook {
    uint32_t addr;   // physical
    uint32_t word;   // the instruction word that must be in memory
    TanveliskV4::ModWordCallback callback;
    const TanveliskV4::ModPlanPlugin* plugin;
};

// The function hooks at pc: true when one replaced the function (cpu->pc then holds its gpr[31]
// and the caller continues there); false: run the function. The execution core reaches it through
// mod_hooks_dispatch, after the entry filter.
bool mod_function_hooks_run(CpuContext* cpu, uint32_t pc);
// The word hooks at addr whose expected word is `word` and still in memory there (the core's
// mod_word_hooks_dispatch).
void mod_word_hooks_run(CpuContext* cpu, uint32_t addr, uint32_t word);
// A word hook is installed at pc, compared on its physical address (the core's mod_word_hook_at).
bool mod_word_hook_installed(uint32_t pc);
// Served by a dispatch hook: 1 with cpu->pc = gpr[31]; 0 for a PC above 0xBFFFFFFF, no hook there,
// or while the own-view gate holds.
int mod_dispatch_hook_run(CpuContext* cpu, uint32_t pc);
// The static hooks at pc (offline only when PSX_GAME_FILTER_OFFLINE_PROBE is exactly "1"):
// 1 when a replace callback returned non-zero (cpu->pc = gpr[31]).
int game_filter_dispatch(CpuContext* cpu, uint32_t pc);

// Copies the hooks of the plan's plug-ins from the registry into the plan lists (entries in
// plan order, hooks in registration order), sorts them and updates the counters. The plug-in
// records must stay where they are while the hooks are installed.
void mod_plan_hooks_install(const std::vector<TanveliskV4::ModPlanPlugin>& plugins);
// Empties the plan's function, dispatch and word hooks; static hooks stay.
void mod_plan_hooks_clear();
// Recounts both function-hook lists (and the entry filter).
void mod_function_hook_total_update();
// Hook counts: function hooks of both lists, dispatch hooks, word hooks.
uint32_t mod_function_hook_total();
uint32_t mod_dispatch_hook_count();
uint32_t mod_word_hook_count();

// Static function hooks: false when pc is 0 or both callbacks are null; true without change when
// the same hook exists.
bool game_filter_add_hook(uint32_t pc, TanveliskV4::ModHookBefore entry, TanveliskV4::ModHookReplace replace);
bool game_filter_add_entry_hook(uint32_t pc, TanveliskV4::ModHookBefore callback);
bool game_filter_add_replace_hook(uint32_t pc, TanveliskV4::ModHookReplace callback);

// Plug-in services: registrations under the plug-in's id (the registry's rules apply).
bool mod_host_add_entry_hook(const char* plugin_id, uint32_t pc, TanveliskV4::ModHookBefore callback);
bool mod_host_add_replace_hook(const char* plugin_id, uint32_t pc, TanveliskV4::ModHookReplace callback);
bool mod_host_add_dispatch_hook(const char* plugin_id, uint32_t pc, TanveliskV4::ModHookBefore callback);
bool mod_host_add_word_hook(const char* plugin_id, uint32_t addr, uint32_t word, TanveliskV4::ModWordCallback callback);
// From inside an entry hook: replace the function. False for a null ctx, a ctx other than the
// running hook's, no running plug-in, or inside an own-view sandbox hook while own_view_only holds.
bool mod_host_replace_current(CpuContext* ctx);

// Tests: the static hooks gone too, and the environment switch read again.
void mod_dispatch_hooks_reset();
