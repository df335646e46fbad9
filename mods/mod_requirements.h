// Package requirements: a feature of one package, while enabled (and while its conditions
// hold), needs a feature of another package at a matching version. The effective selection is
// a copy of the player's selection with every such needed feature switched on; the player's
// own selection never changes. Each requirement that cannot be met is reported once.
#pragma once
#include <string>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_issue.h"
#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace TanveliskV4 {

// One feature switched on by a requirement.
struct ModAutoEnabled {
    std::string package_id;               // the required package
    std::string feature_id;               // the required feature that was switched on
    std::string required_by_package_id;   // the package whose requirement asked for it
    std::string required_by_feature_id;   // the requiring feature

    bool operator==(const ModAutoEnabled&) const = default;
};

// The effective selection. The vectors given are appended to (never cleared): the features
// switched on, one issue and one message per requirement that cannot be met.
ModSelectionMap mod_effective_selection(const ModPackageManager& manager, std::vector<ModAutoEnabled>* auto_enabled,
                                        std::vector<ModIssue>* issues, std::vector<std::string>* messages);
// Appends the report of one unmet requirement: "<package>/<feature> requires <required
// package>/<required feature>, but <reason>", keyed "requirement:<required package>/<feature>".
void mod_requirement_failure(std::vector<std::string>* messages, std::vector<ModIssue>* issues,
                             const std::string& package_id, const ModRequirement& requirement,
                             const std::string& reason);
// True when the feature is off in the selection but a requirement switches it on.
bool mod_feature_is_required(const ModPackageManager& manager, const std::string& package_id,
                             const std::string& feature_id);

}  // namespace TanveliskV4
