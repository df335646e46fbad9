// Every test program runs with the hooks start-up attaches to the runtime (program_main): the
// diagnostics' debug seam, the render passes' bus checks and the renderer's GPU, texture
// replacement and save-state sides. Attached before main, so a test of any layer sees the
// machine the program runs; a test of the bare seams clears them itself.
#include "diagnostics/runtime_hooks.h"
#include "render/passes/render_pass_check.h"
#include "render/runtime_hooks.h"

namespace {
struct LayerHooks {
    LayerHooks() {
        diagnostics_attach_runtime_hooks();
        render_pass_attach_bus_hooks();
        render_attach_runtime_hooks();
    }
} layer_hooks;
}  // namespace
