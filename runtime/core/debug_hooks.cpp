/*
 * Keeps the single hook table, replaced whole; clearing it makes every hook null.
 */
#include "runtime/core/debug_hooks.h"

RuntimeDebugHooks runtime_debug_hooks{};

void runtime_debug_hooks_set(const RuntimeDebugHooks& hooks) { runtime_debug_hooks = hooks; }

void runtime_debug_hooks_clear() { runtime_debug_hooks = RuntimeDebugHooks{}; }
