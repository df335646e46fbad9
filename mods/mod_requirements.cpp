/*
 * Builds a working copy of the selection in which active requirements have switched on the
 * features they need. The catalog is walked in passes, because a feature switched on late can
 * activate requirements of a package already visited. Each requirement gets one attempt, recorded
 * in a set, which is also what makes the passes end. An attempt either changes the copy or yields
 * a reason that becomes a report.
 */
#include "mods/mod_requirements.h"

#include <set>
#include <tuple>

#include "mods/mod_constraints.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_selection_query.h"
#include "mods/mod_version.h"

namespace TanveliskV4 {

void mod_requirement_failure(std::vector<std::string>* messages, std::vector<ModIssue>* issues,
                             const std::string& package_id, const ModRequirement& r, const std::string& reason) {
    ModIssue issue;
    issue.message = package_id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature +
                    ", but " + reason;
    // The key leaves out the requiring package: if a/f and c/k both lack b/g, both issues carry
    // "requirement:b/g".
    issue.key = "requirement:" + r.package + "/" + r.requires_feature;
    issue.package_id = package_id;
    issue.feature_id = r.feature;
    issue.other_package_id = r.package;
    issue.other_feature_id = r.requires_feature;
    // The message is copied out before the issue is moved away below.
    if (messages) messages->push_back(issue.message);
    if (issues) issues->push_back(std::move(issue));
}

using HandledTuple = std::tuple<std::string, std::string, std::string, std::string>;

// Meets one active requirement of package_id in e. True when e changed; otherwise *reason
// says why the requirement cannot be met (empty when it already is).
static bool meet_requirement(const ModPackageManager& m, ModSelectionMap& e, const std::string& package_id,
                             const ModRequirement& r, std::vector<ModAutoEnabled>* auto_enabled,
                             std::string* reason) {
    const std::string& q = r.package;
    auto versions = m.packages.find(q);
    if (versions == m.packages.end() || versions->second.empty()) {
        *reason = "package " + q + " is not in this build's mod catalog";
        return false;
    }
    const ModSelection& sq = mod_selection_of(e, q);
    const ModPackage* vq = mod_catalog_find(m.packages, q, sq.version);
    if (!vq) {
        *reason = "the selected version of " + q + " is not installed";
        return false;
    }
    if (!mod_version_satisfies(vq->version, r.version)) {
        *reason = q + " " + vq->version + " does not satisfy " + r.version;
        return false;
    }
    const ModFeature* g = find_feature_record(vq->features, r.requires_feature);
    // A legacy feature counts as absent here, so a requirement cannot switch one on.
    if (!g || g->legacy_feature) {
        *reason = q + " " + vq->version + " has no feature " + r.requires_feature;
        return false;
    }
    // The reason stays empty, which the caller reads as already met: no change and no report.
    if (mod_feature_enabled_under(*vq, sq, *g)) return false;

    // The change is made on a copy, so a failure in the enabling step below leaves e as it was.
    ModSelection w = sq;
    ModFeatureSelection& entry = w.features[g->id];
    entry.enabled = true;
    entry.enabled_set = true;
    std::set<std::string> visited;
    if (!mod_feature_enable_requirements(*vq, w, g->id, visited, reason)) return false;
    e[q] = std::move(w);
    if (auto_enabled) auto_enabled->push_back({q, g->id, package_id, r.feature});
    return true;
}

ModSelectionMap mod_effective_selection(const ModPackageManager& m, std::vector<ModAutoEnabled>* auto_enabled,
                                        std::vector<ModIssue>* issues, std::vector<std::string>* messages) {
    ModSelectionMap e = m.selections;
    std::set<HandledTuple> handled;
    bool changed = !m.packages.empty();
    // Suppose the walk visits a, b, c, where c/k needs b/g and b/g needs a/h. Pass 1 switches on
    // b/g after b was visited, pass 2 switches on a/h, and pass 3 changes nothing and ends the
    // loop.
    while (changed) {
        changed = false;
        for (const auto& [package_id, versions] : m.packages) {
            const ModPackage* v = mod_catalog_find(m.packages, package_id, mod_selection_of(e, package_id).version);
            if (!v) continue;
            for (const ModRequirement& r : v->requirements) {
                // Read afresh: a requirement met earlier in this walk may have changed it.
                const ModSelection& s = mod_selection_of(e, package_id);
                const ModFeature* f = find_feature_record(v->features, r.feature);
                // An inactive requirement is skipped before it is marked as handled, so a later
                // pass can still act on it once its feature comes on.
                if (!f || !mod_feature_enabled_under(*v, s, *f)) continue;
                if (!mod_option_values_match(*v, s, r.feature, r.conditions)) continue;
                // Acted on, and reported, once per call even while it stays active over passes.
                if (!handled.emplace(package_id, r.feature, r.package, r.requires_feature).second) continue;
                std::string reason;
                if (meet_requirement(m, e, package_id, r, auto_enabled, &reason))
                    changed = true;
                else if (!reason.empty())
                    mod_requirement_failure(messages, issues, package_id, r, reason);
            }
        }
    }
    return e;
}

bool mod_feature_is_required(const ModPackageManager& m, const std::string& package_id,
                             const std::string& feature_id) {
    if (mod_feature_is_enabled(m, package_id, feature_id)) return false;
    std::vector<ModAutoEnabled> switched;
    // Computes the whole effective selection anew on each call; unmet requirements are not
    // reported, since both report outputs are null.
    mod_effective_selection(m, &switched, nullptr, nullptr);
    for (const ModAutoEnabled& a : switched)
        if (a.package_id == package_id && a.feature_id == feature_id) return true;
    return false;
}

}  // namespace TanveliskV4
