// Keeping a package's features consistent with its [[constraint]] entries while the player
// edits a working copy of its selection: switching the features that a feature requires on,
// switching off the features whose requirement no longer holds, and checking every constraint.
// Constraints bind enabled features only. Callers put "<package>/<feature>: " in front of the
// messages.
#pragma once
#include <set>
#include <string>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace TanveliskV4 {

// Switches on, in the working selection, every feature that `feature_id` requires (recursively,
// with the required option values). `visited` holds the current chain and is empty when handed
// in; a cycle stops at the second visit. False with "<feature>: has an invalid feature
// requirement" in *message when a requirement names a missing or "legacy" feature; what was
// switched before that stays in the working selection.
bool mod_feature_enable_requirements(const ModPackage& package, ModSelection& working,
                                     const std::string& feature_id, std::set<std::string>& visited,
                                     std::string* message);
// Switches off (explicitly) every enabled feature whose requires_feature constraint fails,
// pass after pass until nothing changes.
void mod_feature_disable_unsatisfied(const ModPackage& package, ModSelection& working);
// True when every constraint holds; otherwise the first failing one in manifest order gives its
// owning feature and its message (outs untouched on success).
bool mod_constraints_check(const ModPackage& package, const ModSelection& selection,
                           std::string& feature_out, std::string& message_out);

}  // namespace TanveliskV4
