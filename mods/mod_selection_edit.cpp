/*
 * Applies the player's edits to the manager's in-memory choices. Package-wide switches and options
 * serve packages whose only feature is the synthetic legacy one, feature edits serve real
 * features, and each group turns the other kind away. Feature switches and options can affect
 * other features, so they change a copy, adjust its dependents and reach the live map through
 * commit_checked. The remaining edits write directly once their arguments pass.
 */
#include "mods/mod_selection_edit.h"

#include <set>
#include <system_error>

#include "mods/mod_constraints.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_selection_query.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

static bool fail(std::string* message, std::string text) {
    if (message) *message = std::move(text);
    return false;
}

// A package whose only feature is the synthetic "legacy" one keeps its state package-wide.
static bool package_style(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy_feature; }

// Checks the repaired working copy and commits it; a refusal leaves the live entry as it was.
static bool commit_checked(ModPackageManager& m, const ModPackage& p, const std::string& package_id,
                           const std::string& feature_id, ModSelection&& working, std::string* message) {
    // failing_feature can come back empty; the message then names the feature being edited, as in
    // "pack/hud: reason".
    std::string failing_feature, why;
    if (!mod_constraints_check(p, working, failing_feature, why))
        return fail(message, package_id + "/" + (failing_feature.empty() ? feature_id : failing_feature) + ": " + why);
    // Replaces the whole entry in one step after the last possible refusal, so the live map does
    // not hold a half-repaired selection.
    m.selections[package_id] = std::move(working);
    return true;
}

bool mod_package_enable(ModPackageManager& m, const std::string& package_id, bool enabled, std::string* message) {
    // Tested apart from the lookup below so that a missing package and a version that cannot be
    // found give different messages.
    if (m.packages.find(package_id) == m.packages.end()) return fail(message, "package is not installed");
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    if (!p) return fail(message, "package/version is not installed");
    if (!package_style(*p)) return fail(message, "feature-style packages must be enabled per feature");
    // Creates the entry on the first edit of a package. Its version is then empty, so the newest
    // installed one stays picked.
    m.selections[package_id].enabled = enabled;
    return true;
}

bool mod_package_select_version(ModPackageManager& m, const std::string& package_id, const std::string& version,
                                std::string* message) {
    auto it = m.packages.find(package_id);
    if (it == m.packages.end() || it->second.find(version) == it->second.end())
        return fail(message, "package version is not installed");
    // Changes only the pin. Stored switches and values stay, even those the new version does not
    // declare, and later lookups by package id use the new manifest.
    m.selections[package_id].version = version;
    return true;
}

bool mod_package_option_set(ModPackageManager& m, const std::string& package_id, const std::string& option_id,
                            const std::string& value, std::string* message) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    if (!p) return fail(message, "package/version is not installed");
    if (!package_style(*p)) return fail(message, "feature-style package options must name a feature");
    // Options of a package without real features are recorded under the feature name "legacy".
    const ModOption* o = find_option_record(p->options, "legacy", option_id);
    if (!o) return fail(message, "unknown package option");
    if (!option_value_valid(*o, value)) return fail(message, "invalid option value");
    m.selections[package_id].values[option_id] = value;
    return true;
}

bool mod_feature_enable(ModPackageManager& m, const std::string& package_id, const std::string& feature_id,
                        bool enabled, std::string* message) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    const ModFeature* f = p ? find_feature_record(p->features, feature_id) : nullptr;
    if (!f || f->legacy_feature) return fail(message, "unknown package feature");
    // Works on a copy, so an early return or a failed check discards every change made on the way.
    ModSelection working = m.selections[package_id];
    if (enabled) {
        std::set<std::string> visited;
        // Required features go on in the copy before the feature itself. On failure the callee has
        // already been given message, so nothing is added here.
        if (!mod_feature_enable_requirements(*p, working, feature_id, visited, message)) return false;
    }
    ModFeatureSelection& entry = working.features[feature_id];
    entry.enabled = enabled;
    // Marks the switch as an explicit choice. Without it, a feature with default_enabled true
    // would still count as on after being switched off.
    entry.enabled_set = true;
    // Must follow the write above, so that dependents are judged with this feature already off. If
    // B requires A, switching A off takes B with it.
    if (!enabled) mod_feature_disable_unsatisfied(*p, working);
    return commit_checked(m, *p, package_id, feature_id, std::move(working), message);
}

bool mod_feature_option_set(ModPackageManager& m, const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* message) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    const ModFeature* f = p ? find_feature_record(p->features, feature_id) : nullptr;
    const ModOption* o = p ? find_option_record(p->options, feature_id, option_id) : nullptr;
    if (!f || !o || f->legacy_feature) return fail(message, "unknown feature option");
    if (!option_value_valid(*o, value)) return fail(message, "invalid feature option value");
    ModSelection working = m.selections[package_id];
    working.features[feature_id].values[option_id] = value;
    // Runs after the new value is stored, so requirements are judged against it. If "hud" requires
    // mode "wide", setting mode to "narrow" switches "hud" off before the constraint check.
    mod_feature_disable_unsatisfied(*p, working);
    return commit_checked(m, *p, package_id, feature_id, std::move(working), message);
}

bool mod_feature_resource_set(ModPackageManager& m, const std::string& package_id, const std::string& feature_id,
                              const std::string& resource_id, const fs::path& path, std::string* message) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    const ModFeature* f = p ? find_feature_record(p->features, feature_id) : nullptr;
    const ModResource* r = p ? mod_resource_find(p->resources, feature_id, resource_id) : nullptr;
    if (!f || !r || f->legacy_feature) return fail(message, "unknown feature resource");
    if (path.empty()) return fail(message, "resource path is empty");
    std::error_code ec;
    // Follows symbolic links, so a link to a folder counts as a folder. A missing path fails
    // whichever kind is wanted.
    const fs::file_status st = fs::status(path, ec);
    if (mod_resource_wants_folder(*r)) {
        if (ec || !fs::is_directory(st)) return fail(message, "selected resource path is not a directory");
    } else if (ec || !fs::is_regular_file(st)) {
        return fail(message, "selected resource path is not a file");
    }
    // A private resource is stored as text in this package's selection. A shared one goes into
    // m.sources, where a single path serves every resource naming that source, in other packages
    // too. Neither write runs the constraint check.
    if (r->shared_source.empty())
        m.selections[package_id].features[feature_id].resources[resource_id] = path.string();
    else
        m.sources[r->shared_source] = path;
    return true;
}

}  // namespace TanveliskV4
