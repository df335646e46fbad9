// Every test program above the console core runs with the hooks start-up attaches to the
// runtime (program_main): the diagnostics' debug seam, the render passes' bus checks, the
// renderer's GPU, texture replacement and save-state sides, and the mod runtime's seams.
// Attached before main, so a test of any layer sees the machine the program runs; a test of the
// bare seams clears them itself. The console core's own test program leaves them all empty.
#include "diagnostics/runtime_hooks.h"
#include "mods/mod_attach.h"
#include "render/passes/render_pass_check.h"
#include "render/runtime_hooks.h"

namespace {
struct LayerHooks {
    LayerHooks() {
        diagnostics_attach_runtime_hooks();
        render_pass_attach_bus_hooks();
        render_attach_runtime_hooks();
        mods_runtime_attach();
    }
} layer_hooks;
}  // namespace
