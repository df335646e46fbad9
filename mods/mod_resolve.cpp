// Resolution of the enabled packages into one validated mod plan: the enabled set, the checks
// between packages, the dependency order, then the plan entries of every package, the checks
// across them and the fingerprint.
#include <algorithm>

#include "mods/mod_constraints.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_patch_assembly.h"
#include "mods/mod_plan_entries.h"
#include "mods/mod_plan_text.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_resolution.h"
#include "mods/mod_selection_query.h"
#include "mods/mod_version.h"

namespace TanveliskV4 {

namespace {

bool any_feature_enabled(const ModPackage& p, const ModSelection& s) {
    for (const ModFeature& f : p.features)
        if (mod_feature_enabled_under(p, s, f)) return true;
    return false;
}

// All three parts must match. A game id of "*" fits any game and an empty digest fits any file, so
// a target with only exe_sha256 set beside "*" accepts that executable with whatever disc.
bool target_matches(const ModTarget& t, const std::string& game_id, const std::string& exe_sha256,
                    const std::string& disc_sha256) {
    return (t.game_id == game_id || t.game_id == "*") && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
}

const std::string kBuiltinPrefix = "builtin:";

// Option values stored for enabled features must be ones the option accepts; a value that is
// not stored is not checked (its default applies).
void check_option_values(const ModPackage& p, const ModSelection& s, std::vector<std::string>& errors) {
    for (const ModOption& o : p.options) {
        const ModFeature* f = find_feature_record(p.features, o.feature);
        // Options of a disabled feature are passed over, so a bad value stored for one does not
        // block the launch.
        if (!f || !mod_feature_enabled_under(p, s, *f)) continue;
        // Legacy features share the package-wide values; other features keep theirs in their own
        // selection entry.
        const std::map<std::string, std::string>* values = &s.values;
        if (!f->legacy_feature) {
            auto fsel = s.features.find(f->id);
            if (fsel == s.features.end()) continue;
            values = &fsel->second.values;
        }
        auto v = values->find(o.id);
        if (v != values->end() && !option_value_valid(o, v->second))
            errors.push_back(p.id + "/" + f->id + ": invalid value for " + o.id);
    }
}

void validate_package(const ModPackage& p, const ModSelection& s, bool has_entry, const ModEnabledMap& enabled,
                      std::vector<std::string>& errors) {
    for (const ModDependency& d : p.dependencies) {
        // Looks only at enabled packages, so a dependency that is installed but switched off fails
        // here. Unlike a requirement, a dependency switches nothing on.
        auto it = enabled.find(d.id);
        if (it == enabled.end())
            errors.push_back(p.id + " requires enabled package " + d.id);
        else if (!mod_version_satisfies(it->second->version, d.version))
            errors.push_back(p.id + " requires " + d.id + " " + d.version);
    }
    // A conflict declared by one side is enough, since every enabled package is validated;
    // declared by both, it is reported twice.
    for (const std::string& c : p.conflicts)
        if (enabled.count(c)) errors.push_back(p.id + " conflicts with " + c);
    std::string feature, message;
    if (!mod_constraints_check(p, s, feature, message)) errors.push_back(p.id + "/" + feature + ": " + message);
    if (has_entry) check_option_values(p, s, errors);
    // The prefix has 8 characters, so "builtin:abc" looks up the resolver "abc".
    if (p.resolver.compare(0, kBuiltinPrefix.size(), kBuiltinPrefix) == 0) {
        const std::string id = p.resolver.substr(kBuiltinPrefix.size());
        if (!mod_resolver_find(id)) errors.push_back(p.id + ": built-in resolver is unavailable: " + id);
    }
}

// Depth-first visit: every enabled dependency (ascending id) before the package itself.
void visit_package(const std::string& id, const ModEnabledMap& enabled, std::map<std::string, int>& state,
                   ModResolution& result) {
    // 0 is unvisited, 1 is on the current path, 2 is finished. Meeting a 1 means the path has come
    // back to itself: with a and b depending on each other, a visits b, b visits a again, and the
    // error names a. Both are still appended, so the order is usable only while errors is empty.
    int& st = state[id];
    if (st == 2) return;
    if (st == 1) {
        result.errors.push_back("dependency cycle includes " + id);
        return;
    }
    st = 1;
    // The lookup cannot throw: ids come from the enabled map itself or passed the count test
    // below. A dependency that is not enabled was already reported by validate_package.
    const ModPackage* p = enabled.at(id);
    std::vector<std::string> deps;
    for (const ModDependency& d : p->dependencies)
        if (enabled.count(d.id)) deps.push_back(d.id);
    // Keeps the order independent of how the manifest lists its dependencies. A duplicate is
    // harmless, as its second visit returns at state 2.
    std::sort(deps.begin(), deps.end());
    for (const std::string& d : deps) visit_package(d, enabled, state, result);
    state[id] = 2;
    result.packages.push_back(p);
}

// Leaves errors, issues and auto_enabled alone, so the caller can still show why there is no plan.
void clear_plan(ModResolution& result) {
    result.packages.clear();
    result.patches.clear();
    result.overlays.clear();
    result.derived_discs.clear();
    result.plugins.clear();
    result.resources.clear();
    result.fingerprint.clear();
    result.selection.clear();
    result.ok = false;
}

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool skip_prepared_resources) const {
    ModResolution result;
    // The messages go straight into errors, so one unmet requirement is enough to refuse the plan.
    const ModSelectionMap effective = mod_effective_selection(*this, &result.auto_enabled, &result.issues, &result.errors);

    ModEnabledMap enabled;
    for (const auto& [id, versions] : packages) {
        auto entry = effective.find(id);
        const ModSelection& s = mod_selection_of(effective, id);
        const ModPackage* p = mod_catalog_find(packages, id, s.version);
        if (!p) {
            // Only a package with a selection entry is an error here; one the player never
            // selected is passed over.
            if (entry != effective.end()) result.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // Comes before the target test, so packages for other games can stay installed as long as
        // they are off.
        if (!any_feature_enabled(*p, s)) continue;
        const bool targeted = std::any_of(p->targets.begin(), p->targets.end(), [&](const ModTarget& t) {
            return target_matches(t, game_id, exe_sha256, disc_sha256);
        });
        if (targeted)
            enabled[id] = p;
        else
            result.errors.push_back("package does not target this game/image: " + id);
    }

    // Needs the finished enabled map, because dependencies and conflicts may name packages that
    // the loop above reaches late.
    for (const auto& [id, p] : enabled)
        validate_package(*p, mod_selection_of(effective, id), effective.count(id) != 0, enabled, result.errors);

    std::map<std::string, int> state;
    for (const auto& entry : enabled) visit_package(entry.first, enabled, state, result);

    // Stops before any plan entry is built, since the steps below rely on a valid dependency
    // order. Only packages has been filled by now, so only it is cleared.
    if (!result.errors.empty()) {
        result.packages.clear();
        return result;
    }

    // Holds references to two locals of this call, so it must not be kept beyond it.
    const ModResolveContext context{enabled, effective};
    for (const ModPackage* p : result.packages) {
        const ModSelection& s = mod_selection_of(effective, p->id);
        const ModPlanInput in{*p, s, enabled, effective, skip_prepared_resources};
        // Derived discs come only from declarative packages; any other resolver value takes the
        // built-in path. Overlays, plug-ins and resources are planned for both kinds.
        if (p->resolver == "declarative") {
            mod_plan_derived_discs(in, result);
            mod_plan_declarative_patches(*p, s, result.patches, result.errors);
        } else {
            mod_plan_builtin_patches(*p, s, context, result.patches, result.errors);
        }
        mod_plan_overlays(in, result);
        mod_plan_plugins(in, result);
        mod_plan_resources(in, result);
    }

    // These steps work across packages, so they wait until the loop has added the entries of every
    // package.
    mod_plan_check_derived_discs(result);
    mod_plan_merge_plugins(result);
    mod_plan_merge_patches(result);
    mod_plan_merge_overlays(result);

    // Catches errors from the entry builders and the merges alike. Entries are already in place by
    // now, so the whole plan is emptied.
    if (!result.errors.empty()) {
        clear_plan(result);
        return result;
    }
    // Taken after the merges, so that it describes the final entries. The disc digest and
    // effective selection are passed in separately, as result.selection is not filled yet.
    result.fingerprint = mod_plan_fingerprint(mod_plan_text(result, disc_sha256, effective));
    result.ok = true;
    result.selection = effective;
    return result;
}

}  // namespace TanveliskV4
