/*
 * Starts the hook table on stubs that answer zero, false or nothing, so its pointers can be called
 * without a null test.
 */
#include "runtime/gpu/gpu_hooks.h"

uint32_t mod_hint_region_count = 0;

namespace {
uint32_t no_tag(uint32_t, const uint32_t*, uint32_t) { return 0; }
bool no_hint(uint32_t, float*, float*) { return false; }
void nothing_per_frame() {}
}  // namespace

GpuHookOps gpu_hook_ops = {no_tag, no_hint, nothing_per_frame};

void gpu_hook_ops_default() { gpu_hook_ops = GpuHookOps{no_tag, no_hint, nothing_per_frame}; }
