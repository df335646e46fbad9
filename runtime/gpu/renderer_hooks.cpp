/*
 * Holds the one hook table, whose callbacks are null until set.
 */
#include "runtime/gpu/renderer_hooks.h"

GpuRendererHooks gpu_renderer_hooks{};

void gpu_renderer_hooks_set(const GpuRendererHooks& hooks) { gpu_renderer_hooks = hooks; }

void gpu_renderer_hooks_clear() { gpu_renderer_hooks = GpuRendererHooks{}; }
