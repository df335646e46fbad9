/*
 * Supplies the table's starting functions, so core code can call through hook_context_ops before
 * any mod runtime has filled it in.
 */
#include "runtime/core/hook_context.h"

#include "runtime/core/bus.h"

namespace {
uint8_t save_nothing(ModHookState* out) {
    // A null out is allowed; the hook_replace answer of 0 still comes back.
    if (out) *out = ModHookState{0, nullptr, nullptr, 0};
    return 0;
}
void restore_nothing(const ModHookState*) {}
bool no_hook_active() { return false; }
int32_t no_guard() { return 0; }
uint32_t bus_byte(uint32_t addr) { return bus_read8(addr); }
}  // namespace

HookContextOps hook_context_ops = {save_nothing, restore_nothing, no_hook_active, no_guard, bus_byte};

void hook_context_ops_default() {
    hook_context_ops = HookContextOps{save_nothing, restore_nothing, no_hook_active, no_guard, bus_byte};
}
