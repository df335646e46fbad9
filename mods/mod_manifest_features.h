// Features, options and constraints of a manifest: their readers (called by read_manifest in
// manifest order) and the lookups and value tests the rest of the mod code shares.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include <toml.hpp>

#include "mods/mod_package.h"

namespace TanveliskV4 {

// [[feature]] entries, or the one synthetic feature "legacy" of a package without them.
void read_manifest_features(const toml::value& root, ModPackage& package, bool feature_style);
// [[option]] entries, then their disabled_by links.
void read_manifest_options(const toml::value& root, ModPackage& package, bool feature_style);
// [[constraint]] entries; the option defaults must satisfy every ordered_integer constraint.
void read_manifest_constraints(const toml::value& root, ModPackage& package);

// First feature with that id, or null.
const ModFeature* find_feature_record(const std::vector<ModFeature>& features, const std::string& id);
// First option of that feature with that id, or null.
const ModOption* find_option_record(const std::vector<ModOption>& options, const std::string& feature,
                                    const std::string& id);
// True when the option accepts the value text ("true"/"false", a declared choice value, or a
// canonical integer on the option's range and step).
bool option_value_valid(const ModOption& option, const std::string& value);

// Value text of an option of the constraint's feature, by option id.
using ModOptionValueGetter = std::function<std::string(const std::string& option_id)>;
// True when the values of an ordered_integer constraint's options keep its direction. False
// for any other kind; on a broken pair or a non-integer value *message (when given) says why.
bool ordered_integer_holds(const ModPackage& package, const ModConstraint& constraint,
                           const ModOptionValueGetter& value_of, std::string* message);

}  // namespace TanveliskV4
