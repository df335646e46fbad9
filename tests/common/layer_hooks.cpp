// Every test program runs with the hooks start-up attaches to the runtime (program_main): the
// diagnostics' debug seam and the render passes' bus checks. Attached before main, so a test of
// any layer sees the machine the program runs; a test of the bare seams clears them itself.
#include "diagnostics/runtime_hooks.h"
#include "render/passes/render_pass_check.h"

namespace {
struct LayerHooks {
    LayerHooks() {
        diagnostics_attach_runtime_hooks();
        render_pass_attach_bus_hooks();
    }
} layer_hooks;
}  // namespace
