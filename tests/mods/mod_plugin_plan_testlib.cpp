/*
 * Turns short lists of plug-ins, options and resources into the active plan of the one shared mod
 * runtime, without resolving anything. A reset comes first, because an install reuses packages
 * already in the catalog and leaves hooks alone. The install then creates missing packages and
 * features, fills a local plan and moves it into the runtime.
 */
#include "mod_plugin_plan_testlib.h"

#include "app/startup/render_mod_wiring.h"
#include "mods/mod_catalog.h"
#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_hook_context.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_query.h"
#include "mods/plugins/builtin_plugins.h"
#include "mods_testlib.h"

using namespace TanveliskV4;

namespace {

// "a/b/c" -> {a, b, c}; false without two separators.
bool split3(const std::string& key, std::string& a, std::string& b, std::string& c) {
    const size_t s1 = key.find('/');
    // With no first separator the npos is passed on, so one check covers both misses. Further
    // slashes stay in the last part: "p/f/x/y" gives p, f and "x/y".
    const size_t s2 = s1 == std::string::npos ? s1 : key.find('/', s1 + 1);
    if (s2 == std::string::npos) return false;
    a = key.substr(0, s1);
    b = key.substr(s1 + 1, s2 - s1 - 1);
    c = key.substr(s2 + 1);
    return true;
}

void ensure_feature(ModPackageManager& m, const std::string& package, const std::string& feature) {
    // Safe to repeat for the same pair: an existing package is extended in place and an existing
    // feature ends the call, so entries and options naming one feature share it.
    const ModPackage* found = mod_catalog_find_package(m, package);
    ModPackage& p = found ? const_cast<ModPackage&>(*found) : catalog_add(m, package, "1.0.0");
    for (const ModFeature& f : p.features)
        if (f.id == feature) return;
    add_feature(p, feature, true);
}

}  // namespace

void builtin_plugins_register() {
    mod_plugin_register_activate("psx.fast-loading", fast_loading_activate);
    mod_plugin_register_activate("psx.cd-speed", cd_speed_activate);
    mod_plugin_register_activate("psx.pgxp", pgxp_activate);
    mod_plugin_register_activate("psx.bezel", bezel_activate);
    mod_plugin_register_activate("psx.8mb-ram", ram_8mb_activate);
    mod_plugin_register_activate("psx.hd-textures", hd_textures_activate);
}

void plugin_plan_reset() {
    ModRuntime& rt = mod_runtime();
    mod_dispatch_hooks_reset();
    mod_hook_context_restore(nullptr);
    rt.active_plan = ModResolution{};
    rt.plan_ready = false;
    rt.own_view_only = false;
    rt.plugin_activation_open = false;
    mod_catalog_init(rt.manager, std::filesystem::path());
    mod_plugin_registry_clear();
    // Must follow the registry clear, which would otherwise take the built-in callbacks away
    // again.
    builtin_plugins_register();
    render_mod_wiring_install();
}

const ModResolution& plugin_plan_install(const std::vector<PluginPlanEntry>& entries,
                                         const std::map<std::string, std::string>& options,
                                         const std::map<std::string, std::string>& resources) {
    ModRuntime& rt = mod_runtime();
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'a');
    for (const PluginPlanEntry& e : entries) {
        ensure_feature(rt.manager, e.package_id, e.feature_id);
        ModPlanPlugin p;
        p.plugin_id = e.plugin_id;
        p.package_id = e.package_id;
        p.feature_id = e.feature_id;
        p.netplay_host_output = e.host_output ? 1 : 0;
        plan.plugins.push_back(p);
    }
    std::string package, feature, id;
    for (const auto& [key, value] : options) {
        // A key without two slashes is skipped silently, so a mistyped option shows up only as a
        // missing value.
        if (!split3(key, package, feature, id)) continue;
        ensure_feature(rt.manager, package, feature);
        // Options of one feature land in the same selection record, which is created by its first
        // option; a feature without options gets no record here.
        ModFeatureSelection& fs = plan.selection[package].features[feature];
        fs.enabled = fs.enabled_set = true;
        fs.values[id] = value;
    }
    for (const auto& [key, path] : resources) {
        if (!split3(key, package, feature, id)) continue;
        ModPlanResource r;
        r.package_id = package;
        r.feature_id = feature;
        r.resource_id = id;
        r.path = path;
        plan.resources.push_back(r);
    }
    rt.active_plan = std::move(plan);
    rt.plan_ready = true;
    // The reference is to the runtime's own plan, so the next install or reset changes what it
    // shows.
    return rt.active_plan;
}
