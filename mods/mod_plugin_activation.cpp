// Plug-in activation at launch: kept apart from the per-frame and option services because it is
// the only part that records launch timing.
#include "mods/mod_plugins.h"

#include <cstring>
#include <string>

#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_hook_context.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_render_services.h"
#include "mods/mod_runtime.h"
#include "runtime/core/memory_map.h"
#include "runtime/gte/widescreen_mod_policy.h"
#include "runtime/trace/launch_timing.h"

using namespace TanveliskV4;

namespace {

// Copies text into a launch-timing label (63 characters and the NUL); true when it was cut.
bool set_label(char (&label)[64], const std::string& text) {
    const size_t n = text.size() < sizeof label - 1 ? text.size() : sizeof label - 1;
    std::memcpy(label, text.data(), n);
    label[n] = '\0';
    return n < text.size();
}

void run_activation_callbacks(ModRuntime& rt) {
    for (size_t i = 0; i < rt.active_plan.plugins.size(); ++i) {
        const ModPlanPlugin& plugin = rt.active_plan.plugins[i];
        PerfScope scope(LAUNCH_PLUGIN_CALLBACK);
        const bool cut_package = set_label(scope.sample.package_label, plugin.package_id);
        const bool cut_feature = set_label(scope.sample.feature_label, plugin.feature_id);
        scope.sample.labels_truncated = cut_package || cut_feature ? 1 : 0;
        mod_hook_run(&plugin, nullptr, [&] { mod_plugin_activate(plugin.plugin_id); });
        scope.mark_ok();
    }
}

}  // namespace

void mod_plugins_activate() {
    ModRuntime& rt = mod_runtime();
    PerfScope scope(LAUNCH_PLUGIN_ACTIVATION);
    mod_render.gte_capture_reset();
    ws_set_native_43_callback(nullptr);
    ram_8mb_request_clear();
    mod_render.texpack_close_session();
    if (rt.plan_ready && rt.active_plan.ok) {
        rt.data_extents.clear();
        rt.track_extents.clear();
        rt.appended_track_start = 0;
        rt.plugin_activation_open = true;
        try {
            run_activation_callbacks(rt);
        } catch (...) {
            rt.plugin_activation_open = false;   // no disc extents may be added after the step
            throw;
        }
        rt.plugin_activation_open = false;
        mod_plan_hooks_clear();
        if (rt.plan_ready && rt.active_plan.ok) mod_plan_hooks_install(rt.active_plan.plugins);
    }
    scope.mark_ok();
}

