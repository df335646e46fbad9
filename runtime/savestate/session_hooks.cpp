/*
 * Fills the table during static initialization, so callers find no null entry even before another
 * module replaces them.
 */
#include "runtime/savestate/session_hooks.h"

namespace {
bool allowed() { return true; }
bool no_sim_hook() { return false; }
uint32_t no_digest() { return 0; }
}  // namespace

SessionHookOps session_hook_ops = {allowed, allowed, no_sim_hook, no_digest};

void session_hook_ops_default() { session_hook_ops = SessionHookOps{allowed, allowed, no_sim_hook, no_digest}; }
