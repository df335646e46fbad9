// The player's choices for one package and for each of its features, as the selection state
// file keeps them. Value texts: a boolean as "true"/"false", an integer as its decimal text, a
// choice or string unchanged. Every map orders its keys byte for byte.
#pragma once
#include <map>
#include <string>

namespace TanveliskV4 {

struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_set = false;                        // false: the feature's default_enabled applies
    std::map<std::string, std::string> values;       // option id -> value text
    std::map<std::string, std::string> resources;    // resource id -> path (UTF-8 text)

    bool operator==(const ModFeatureSelection&) const = default;
};

struct ModSelection {
    bool enabled = false;                            // switch of a package without [[feature]]
    std::string version;                             // pinned version; empty: the newest installed
    std::map<std::string, std::string> values;       // package-level option values
    std::map<std::string, ModFeatureSelection> features;

    bool operator==(const ModSelection&) const = default;
};

// Package id -> its selection.
using ModSelectionMap = std::map<std::string, ModSelection>;

}  // namespace TanveliskV4
