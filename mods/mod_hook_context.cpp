// NOT YET BUILT: the mod runtime registers no hooks yet, so no hook callback ever runs; the
// context is kept so that saving and restoring it round-trips.
#include "mods/mod_hook_context.h"

namespace {
ModHookContext hook_context{};
}

void mod_hook_context_save(ModHookContext* out) {
    if (out) *out = hook_context;
}

void mod_hook_context_restore(const ModHookContext* in) { hook_context = in ? *in : ModHookContext{}; }

bool mod_hook_active() { return hook_context.depth > 0; }
