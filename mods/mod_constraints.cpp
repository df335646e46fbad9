/*
 * Evaluates a package's constraints against a selection and repairs a selection so that they hold.
 * One evaluator answers both the final check and the switching-off pass, so the two cannot
 * disagree about a requires_feature constraint. Switching on works from a feature towards what it
 * requires, while switching off works back from a failed requirement to the feature that owns it.
 * Both edit only the selection; the package is read only.
 */
#include "mods/mod_constraints.h"

#include "mods/mod_manifest_features.h"
#include "mods/mod_selection_query.h"

namespace TanveliskV4 {

static bool fail(std::string* message, std::string text) {
    if (message) *message = std::move(text);
    return false;
}

static bool runtime_constraint_satisfied(const ModPackage& p, const ModSelection& s, const ModConstraint& c,
                                         std::string* message) {
    const ModFeature* owner = find_feature_record(p.features, c.feature);
    // A constraint whose owning feature is missing or off has nothing to bind, so it counts as
    // satisfied.
    if (!owner || !mod_feature_enabled_under(p, s, *owner)) return true;
    if (c.kind == MOD_CONSTRAINT_ORDERED_INTEGER) {
        auto value_of = [&](const std::string& option) { return mod_option_value(p, s, c.feature, option); };
        return ordered_integer_holds(p, c, value_of, message);
    }
    if (c.kind != MOD_CONSTRAINT_REQUIRES_FEATURE) return fail(message, "unsupported constraint kind");

    const ModFeature* required = find_feature_record(p.features, c.requires_feature);
    // Messages prefer the display name and fall back to the id when the feature is missing or has
    // no name.
    const std::string& name = required && !required->name.empty() ? required->name : c.requires_feature;
    if (!required || !mod_feature_enabled_under(p, s, *required))
        return fail(message, "requires " + name + " to be enabled");
    if (c.requires_option.empty()) return true;
    if (mod_option_value(p, s, c.requires_feature, c.requires_option) == c.requires_value) return true;
    const ModOption* o = find_option_record(p.options, c.requires_feature, c.requires_option);
    const std::string& shown = o && !o->label.empty() ? o->label : c.requires_option;
    return fail(message, "requires " + name + " " + shown + " = " + c.requires_value);
}

bool mod_feature_enable_requirements(const ModPackage& p, ModSelection& w, const std::string& feature_id,
                                     std::set<std::string>& visited, std::string* message) {
    // The visited set holds the chain being followed, not everything seen so far. With A requiring
    // B and B requiring A, the second arrival at A returns true and ends the recursion.
    if (!visited.insert(feature_id).second) return true;
    for (const ModConstraint& c : p.constraints) {
        if (c.kind != MOD_CONSTRAINT_REQUIRES_FEATURE || c.feature != feature_id) continue;
        const ModFeature* required = find_feature_record(p.features, c.requires_feature);
        if (!required || required->legacy_feature) {
            visited.erase(feature_id);
            return fail(message, feature_id + ": has an invalid feature requirement");
        }
        ModFeatureSelection& entry = w.features[required->id];
        entry.enabled = true;
        entry.enabled_set = true;
        if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
        // required points into the package, which the recursion leaves alone; only w changes.
        if (!mod_feature_enable_requirements(p, w, required->id, visited, message)) {
            visited.erase(feature_id);
            return false;
        }
    }
    // Leaving the chain here lets another branch that needs the same feature walk its requirements
    // again.
    visited.erase(feature_id);
    return true;
}

void mod_feature_disable_unsatisfied(const ModPackage& p, ModSelection& w) {
    if (p.constraints.empty()) return;
    bool changed = true;
    // One pass is not enough when a dependent is listed before the feature it depends on. Take A
    // requires B, then B requires C, with C off: pass one accepts A because B is still on, then
    // switches B off; pass two switches A off; pass three changes nothing and ends the loop.
    while (changed) {
        changed = false;
        for (const ModConstraint& c : p.constraints) {
            if (c.kind != MOD_CONSTRAINT_REQUIRES_FEATURE) continue;
            const ModFeature* owner = find_feature_record(p.features, c.feature);
            if (!owner || owner->legacy_feature || !mod_feature_enabled_under(p, w, *owner)) continue;
            if (runtime_constraint_satisfied(p, w, c, nullptr)) continue;
            ModFeatureSelection& entry = w.features[c.feature];
            entry.enabled = false;
            entry.enabled_set = true;
            changed = true;
        }
    }
}

bool mod_constraints_check(const ModPackage& p, const ModSelection& s, std::string& feature_out,
                           std::string& message_out) {
    for (const ModConstraint& c : p.constraints) {
        std::string message;
        if (runtime_constraint_satisfied(p, s, c, &message)) continue;
        feature_out = c.feature;
        message_out = std::move(message);
        return false;
    }
    return true;
}

}  // namespace TanveliskV4
