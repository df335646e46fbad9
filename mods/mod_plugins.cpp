/*
 * Runs the active plan's per-frame plug-in callbacks and answers the questions plug-in code asks
 * while it runs. The services share the runtime object: its active plan says which options and
 * resources exist, and its current plug-in says whose they are. Texture replacement builds on this
 * by turning a resource name into a path and handing that to the render services. Text results go
 * into caller buffers and are delivered whole or not at all.
 */
#include "mods/mod_plugins.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mods/mod_hook_context.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_render_services.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_query.h"
#include "runtime/core/dynamic_dispatch.h"

using namespace TanveliskV4;

uint64_t mod_frame_count = 0;

namespace {

bool plan_active(const ModRuntime& rt) { return rt.plan_ready && rt.active_plan.ok; }

bool copy_out(const std::string& value, char* dst, uint32_t dst_size) {
    // The extra byte is the terminating NUL, so a three-character value needs a buffer of at least
    // four; nothing is ever cut short.
    if (value.empty() || value.size() + 1 > dst_size) return false;
    std::memcpy(dst, value.c_str(), value.size() + 1);
    return true;
}

}  // namespace

void mod_plugins_frame() {
    // Counting comes before the plan test, so the counter advances even when no plug-in runs.
    ++mod_frame_count;
    ModRuntime& rt = mod_runtime();
    if (!plan_active(rt) || rt.own_view_only) return;
    for (size_t i = 0; i < rt.active_plan.plugins.size(); ++i) {
        const ModPlanPlugin& plugin = rt.active_plan.plugins[i];
        mod_hook_run(&plugin, nullptr, [&] { mod_plugin_frame(plugin.plugin_id); });
    }
}

bool mod_option_get(const char* package_id, const char* feature_id, const char* option, char* dst,
                    uint32_t dst_size) {
    const ModRuntime& rt = mod_runtime();
    // Clearing the buffer before the other checks means a caller that ignores the result still
    // reads an empty string.
    if (dst && dst_size) dst[0] = '\0';
    if (!package_id || !feature_id || !option || !dst || dst_size == 0 || !plan_active(rt)) return false;
    return copy_out(mod_feature_option_get(rt.manager, rt.active_plan, package_id, feature_id, option), dst, dst_size);
}

bool mod_current_option_get(const char* option, char* dst, uint32_t dst_size) {
    const ModRuntime& rt = mod_runtime();
    if (dst && dst_size) dst[0] = '\0';
    // The current plug-in supplies both ids below, so it has to be tested before it is
    // dereferenced.
    if (!rt.current_plugin) return false;
    return mod_option_get(rt.current_plugin->package_id.c_str(), rt.current_plugin->feature_id.c_str(), option, dst,
                          dst_size);
}

bool mod_current_resource_path(const char* name, char* dst, uint32_t dst_size) {
    const ModRuntime& rt = mod_runtime();
    if (dst && dst_size) dst[0] = '\0';
    if (!name || !name[0] || !dst || dst_size == 0 || !rt.current_plugin || !plan_active(rt)) return false;
    const ModPlanPlugin& plugin = *rt.current_plugin;
    for (const ModPlanResource& r : rt.active_plan.resources) {
        // Package, feature and resource id must all match, so two features can use the same
        // resource name without seeing each other's files.
        if (r.package_id != plugin.package_id || r.feature_id != plugin.feature_id || r.resource_id != name) continue;
        // The UTF-8 text is copied byte by byte into a plain string, so the size check counts
        // bytes, not characters.
        const std::u8string utf8 = r.path.u8string();
        return copy_out(std::string(utf8.begin(), utf8.end()), dst, dst_size);
    }
    return false;
}

bool hd_textures_apply(const char* resource_name, bool replacements, bool dumping) {
    char path[4096];
    if (!mod_current_resource_path(resource_name, path, sizeof path)) {
        std::fputs("tanvelisk: HD textures require a selected pack folder\n", stderr);
        return false;
    }
    // Starts as an empty string so that the message below is printable even if nothing is written
    // to it.
    char error[512] = {};
    if (!mod_render.texpack_open_session(path, replacements ? 1 : 0, dumping ? 1 : 0, error, sizeof error)) {
        std::fprintf(stderr, "tanvelisk: HD textures: %s\n", error);
        return false;
    }
    std::printf("tanvelisk: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
                dumping ? "on" : "off");
    return true;
}

bool mod_host_game_started() {
    mod_runtime();
    return game_started();
}

bool mod_host_hd_dump_set(bool on) {
    mod_runtime();
    if (!mod_render.texpack_has_root()) return false;
    mod_render.texpack_set_dump(on ? 1 : 0);
    return true;
}

bool mod_host_hd_reload() {
    mod_runtime();
    char error[512] = {};
    const bool ok = mod_render.texpack_reload(error, sizeof error) != 0;
    if (!ok) std::fprintf(stderr, "tanvelisk: HD textures: %s\n", error);
    return ok;
}
