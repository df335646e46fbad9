/*
 * Works out which mods may stay active for one player alone in a session without mods, and
 * activates just those. netplay_own_view_mods() clears the mods, resolves the selection once to
 * get candidates from own_view_candidates(), then resolves again with the other feature-style
 * features off and activates that second plan. The two queries at the end read the own_view_only
 * flag and the active plan this leaves in the runtime.
 */
#include "mods/own_view.h"

#include <cstdio>
#include <map>

#include "mods/mod_activation.h"
#include "mods/mod_commit.h"
#include "mods/mod_runtime.h"
#include "mods/mod_selection_query.h"
#include "mods/netplay_plan.h"
#include "mods/title_profile.h"

using namespace TanveliskV4;

namespace {

std::string feature_key(const std::string& package_id, const std::string& feature_id) {
    return package_id + "/" + feature_id;
}

}  // namespace

std::vector<std::string> own_view_candidates(const ModResolution& r) {
    std::map<std::string, bool> keep;   // byte order of the keys
    for (const ModPlanPlugin& p : r.plugins) {
        const bool role = p.netplay_local_view || p.netplay_input || p.netplay_host_output;
        const auto [it, added] = keep.emplace(feature_key(p.package_id, p.feature_id), role);
        // A feature qualifies only if each of its plug-ins has a role: one with a role followed by
        // one without gives true, then false.
        if (!added) it->second = it->second && role;
    }
    // Anything beyond plug-ins rules a feature out, whatever its plug-ins declared, so these
    // writes must come after the plug-in loop.
    for (const ModPlanPatch& p : r.patches) keep[feature_key(p.package_id, p.feature_id)] = false;
    for (const ModPlanOverlay& o : r.overlays) keep[feature_key(o.package_id, o.feature_id)] = false;
    for (const ModPlanDerivedDisc& d : r.derived_discs) keep[d.package_id + "/*"] = false;
    std::vector<std::string> out;
    for (const auto& [key, flag] : keep) {
        if (!flag) continue;
        if (keep.count(key.substr(0, key.find('/')) + "/*")) continue;
        out.push_back(key);
    }
    return out;
}

bool netplay_own_view_mods(const std::string& disc_path, std::string* error_out) {
    if (title_profile_get()) return title_profile_verify_session(disc_path, error_out);
    ModRuntime& rt = mod_runtime();
    std::string error;
    mods_clear_for_netplay(&error);
    if (!rt.plan_ready) return true;
    // The disc is fingerprinted again only when the path differs; a failed reading leaves the
    // fingerprint empty instead of keeping the old disc's.
    if (std::filesystem::path(disc_path) != rt.stock_disc_path) {
        std::string fingerprint;
        if (!image_fingerprint(disc_path, fingerprint, nullptr)) fingerprint.clear();
        rt.stock_disc_path = disc_path;
        rt.disc_fingerprint = fingerprint;
    }
    const ModResolution first = rt.manager.resolve(rt.game_id, rt.exe_fingerprint, rt.disc_fingerprint, false);
    if (!first.ok) return true;
    const std::vector<std::string> candidates = own_view_candidates(first);
    if (candidates.empty()) return true;

    // Every feature of a feature-style package that is not a candidate is switched off for the
    // second resolution; candidates and package-style packages keep their state.
    ModSelectionMap own = rt.manager.selections;
    for (const auto& [id, versions] : rt.manager.packages) {
        const ModPackage* p = mod_catalog_find_package(rt.manager, id);
        if (!p || mod_package_is_package_style(*p)) continue;
        for (const ModFeature& f : p->features) {
            // Indexing adds missing entries, so a feature without a stored selection is switched
            // off explicitly as well.
            ModFeatureSelection& s = own[id].features[f.id];
            bool candidate = false;
            for (const std::string& c : candidates) candidate = candidate || c == feature_key(id, f.id);
            if (!candidate) {
                s.enabled = false;
                s.enabled_set = true;
            }
        }
    }
    // The reduced selection is swapped in for this one resolution only; the second swap restores
    // the player's own before activation.
    rt.manager.selections.swap(own);
    ModResolution second = rt.manager.resolve(rt.game_id, rt.exe_fingerprint, rt.disc_fingerprint, false);
    rt.manager.selections.swap(own);

    if (mod_features_activate(std::move(second), false, false, &error)) {
        rt.own_view_only = true;
        for (const std::string& c : candidates)
            std::printf("tanvelisk: netplay keeps %s for this player's own view only\n", c.c_str());
        if (error_out) error_out->clear();
    } else {
        std::fprintf(stderr, "tanvelisk: netplay own-view mods unavailable (%s)\n", error.c_str());
        // A failed activation is cleared away and the session goes on without own-view mods.
        mods_clear_for_netplay(error_out);
    }
    return true;
}

bool own_view_input_active() {
    const ModRuntime& rt = mod_runtime();
    if (!rt.own_view_only || !rt.active_plan.ok) return false;
    for (const ModPlanPlugin& p : rt.active_plan.plugins)
        if (p.netplay_input) return true;
    return false;
}

bool own_view_plugins_active() {
    const ModRuntime& rt = mod_runtime();
    return rt.active_plan.ok && rt.own_view_only && !rt.active_plan.plugins.empty();
}
