/*
 * Keeps one global hook set, empty until a caller replaces it whole.
 */
#include "runtime/core/render_pass_hooks.h"

RenderPassBusHooks render_pass_bus_hooks{};

void render_pass_bus_hooks_set(const RenderPassBusHooks& hooks) { render_pass_bus_hooks = hooks; }
