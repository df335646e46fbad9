/*
 * Answers what the player's choices amount to, without changing them. The general rule is that a
 * stored choice wins and the manifest's default fills the gap. Functions taking a manager first
 * pick the package version from its live selection, then mostly hand over to those taking a
 * package and a selection, which work equally on a working copy or a plan's selection. Unknown ids
 * give null, false or an empty result instead of an error.
 */
#include "mods/mod_selection_query.h"

#include <system_error>

#include "mods/mod_files.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_resolution.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

// Unlike operator[], this adds no entry for an unknown id; it returns one shared empty selection,
// so callers need no absence test. Otherwise the reference points into the map and is valid only
// while that entry exists.
const ModSelection& mod_selection_of(const ModSelectionMap& selections, const std::string& package_id) {
    static const ModSelection empty;
    auto it = selections.find(package_id);
    return it == selections.end() ? empty : it->second;
}

// A package without a selection entry has an empty version here, which stands for the newest
// installed one.
const ModPackage* mod_catalog_find_package(const ModPackageManager& m, const std::string& package_id) {
    return mod_catalog_find(m.packages, package_id, mod_selection_of(m.selections, package_id).version);
}

const ModFeature* mod_feature_find(const ModPackageManager& m, const std::string& package_id,
                                   const std::string& feature_id) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    return p ? find_feature_record(p->features, feature_id) : nullptr;
}

// Null means the picked version lacks the feature, the feature is legacy, or nothing was stored. A
// leftover entry for a feature this version does not declare is therefore ignored.
const ModFeatureSelection* mod_feature_selection(const ModPackage& p, const ModSelection& s,
                                                 const std::string& feature_id) {
    const ModFeature* f = find_feature_record(p.features, feature_id);
    if (!f || f->legacy_feature) return nullptr;
    auto it = s.features.find(feature_id);
    return it == s.features.end() ? nullptr : &it->second;
}

// A legacy feature follows the package switch and ignores default_enabled. For others, enabled
// counts only with enabled_set: an entry made just by storing an option has both false, so a
// feature with default_enabled true still counts as on.
bool mod_feature_enabled_under(const ModPackage& p, const ModSelection& s, const ModFeature& f) {
    if (f.legacy_feature) return s.enabled;
    const ModFeatureSelection* fsel = mod_feature_selection(p, s, f.id);
    if (fsel && fsel->enabled_set) return fsel->enabled;
    return f.default_enabled;
}

bool mod_feature_is_enabled(const ModPackageManager& m, const std::string& package_id,
                            const std::string& feature_id) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    const ModFeature* f = p ? find_feature_record(p->features, feature_id) : nullptr;
    return f && mod_feature_enabled_under(*p, mod_selection_of(m.selections, package_id), *f);
}

// With default "2" and stored "3" the result is "3"; without the stored entry it is "2". A stored
// empty text counts as set and hides the default. Stored text is not validated again here, and an
// undeclared option with nothing stored gives an empty string.
std::string mod_option_value(const ModPackage& p, const ModSelection& s, const std::string& feature_id,
                             const std::string& option_id) {
    const ModFeature* f = find_feature_record(p.features, feature_id);
    if (f && f->legacy_feature) {
        auto v = s.values.find(option_id);
        if (v != s.values.end()) return v->second;
    } else if (const ModFeatureSelection* fsel = mod_feature_selection(p, s, feature_id)) {
        auto v = fsel->values.find(option_id);
        if (v != fsel->values.end()) return v->second;
    }
    const ModOption* o = find_option_record(p.options, feature_id, option_id);
    return o ? o->default_value : std::string();
}

std::string mod_feature_option_text(const ModPackageManager& m, const std::string& package_id,
                                    const std::string& feature_id, const std::string& option_id) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    return p ? mod_option_value(*p, mod_selection_of(m.selections, package_id), feature_id, option_id)
             : std::string();
}

// Values come from plan_selection, while the live selection in m picks the package version whose
// manifest supplies the defaults.
std::string mod_feature_option_get(const ModPackageManager& m, const ModSelectionMap& plan_selection,
                                   const std::string& package_id, const std::string& feature_id,
                                   const std::string& option_id) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    return p ? mod_option_value(*p, mod_selection_of(plan_selection, package_id), feature_id, option_id)
             : std::string();
}

std::string mod_feature_option_get(const ModPackageManager& m, const ModResolution& resolution,
                                   const std::string& package_id, const std::string& feature_id,
                                   const std::string& option_id) {
    return mod_feature_option_get(m, resolution.selection, package_id, feature_id, option_id);
}

// Every condition must hold, so an empty map matches. Texts are compared exactly: "True" does not
// match "true". An option the player never set is compared by its default.
bool mod_option_values_match(const ModPackage& p, const ModSelection& s, const std::string& feature_id,
                             const ModConditionMap& conditions) {
    for (const auto& [option, wanted] : conditions)
        if (mod_option_value(p, s, feature_id, option) != wanted) return false;
    return true;
}

// Both feature and id must match, and the first match wins. The pointer refers to an element of
// the given vector, so it lasts only as long as that element.
const ModResource* mod_resource_find(const std::vector<ModResource>& resources, const std::string& feature_id,
                                     const std::string& resource_id) {
    for (const ModResource& r : resources)
        if (r.feature == feature_id && r.id == resource_id) return &r;
    return nullptr;
}

// Any other format text, including an empty one, means a regular file.
bool mod_resource_wants_folder(const ModResource& r) { return r.format == "folder" || r.format == "directory"; }

fs::path mod_resource_path(const ModPackage& p, const ModSelection& s, const std::string& feature_id,
                           const std::string& resource_id) {
    const ModFeature* f = find_feature_record(p.features, feature_id);
    if (!f || f->legacy_feature) return {};
    if (const ModFeatureSelection* fsel = mod_feature_selection(p, s, feature_id)) {
        auto chosen = fsel->resources.find(resource_id);
        // The player's path is returned as stored, without checking that it still exists. An empty
        // stored text falls through to the default.
        if (chosen != fsel->resources.end() && !chosen->second.empty()) return fs::path(chosen->second);
    }
    const ModResource* r = mod_resource_find(p.resources, feature_id, resource_id);
    if (!r || r->default_path.empty() || p.root.empty()) return {};
    const fs::path candidate = mod_package_path(p.root, r->default_path);
    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    // Unlike a stored choice, a default counts only if it exists now and has the right kind;
    // otherwise the resource is treated as not chosen.
    const bool kind_ok = !ec && (mod_resource_wants_folder(*r) ? fs::is_directory(st) : fs::is_regular_file(st));
    if (!kind_ok) return {};
    // A default may only name something inside the package, also once links are followed.
    if (mod_path_place(p.root, candidate) != ModPathPlace::inside) return {};
    return candidate;
}

fs::path mod_feature_resource_get(const ModPackageManager& m, const std::string& package_id,
                                  const std::string& feature_id, const std::string& resource_id) {
    const ModPackage* p = mod_catalog_find_package(m, package_id);
    if (!p) return {};
    const ModResource* r = mod_resource_find(p->resources, feature_id, resource_id);
    if (!r || r->shared_source.empty())
        return mod_resource_path(*p, mod_selection_of(m.selections, package_id), feature_id, resource_id);

    auto bound = m.sources.find(r->shared_source);
    // An explicit binding beats whatever single packages have stored or declare for this source.
    if (bound != m.sources.end()) return bound->second;
    // Without a binding, the first package with a selection entry that yields a path for the same
    // source supplies it. If packages a and b share a source, a has no path and b's default
    // exists, asking for a returns b's path. Whether the features are enabled is not considered.
    for (const auto& [id, versions] : m.packages) {
        auto sel = m.selections.find(id);
        if (sel == m.selections.end()) continue;
        const ModPackage* v = mod_catalog_find(m.packages, id, sel->second.version);
        if (!v) continue;
        for (const ModResource& t : v->resources) {
            if (t.shared_source != r->shared_source) continue;
            fs::path path = mod_resource_path(*v, sel->second, t.feature, t.id);
            if (!path.empty()) return path;
        }
    }
    return {};
}

// An id counts as orphaned when no version of it is installed. A missing pinned version alone does
// not count while another version is present. The entries are only listed, so the choices stay in
// the selection.
std::vector<std::string> mod_selection_orphans(const ModPackageManager& m) {
    std::vector<std::string> out;
    for (const auto& [id, selection] : m.selections) {
        auto it = m.packages.find(id);
        if (it == m.packages.end() || it->second.empty()) out.push_back(id);
    }
    return out;
}

}  // namespace TanveliskV4
