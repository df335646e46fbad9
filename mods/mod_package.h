// The record of one mod package as its manifest.toml describes it, and the records of its
// sections. Plain values: a package owns all its texts and vectors, and every vector keeps
// the order of the manifest's array.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TanveliskV4 {

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;       // non-empty
    std::string exe_sha256;    // stored as written
    std::string disc_sha256;   // stored as written
};

struct ModDependency {
    std::string id;
    std::string version = "*";   // version requirement text, not examined by the reader
};

// Channel codes shared by packages and features.
enum : uint32_t { MOD_CHANNEL_STABLE = 0, MOD_CHANNEL_EXPERIMENTAL = 1, MOD_CHANNEL_DEVELOPER = 2 };

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    uint32_t channel = MOD_CHANNEL_STABLE;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy_feature = false;   // the one synthetic feature of a package without [[feature]]
};

struct ModChoice {
    std::string value;
    std::string label;
};

enum ModOptionType : uint32_t { MOD_OPTION_BOOLEAN = 0, MOD_OPTION_CHOICE = 1, MOD_OPTION_INTEGER = 2 };

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    uint32_t type = MOD_OPTION_BOOLEAN;   // ModOptionType
    std::string default_value;            // "true"/"false", decimal text, or a choice value
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices;
    std::string disabled_by;               // id of a boolean option of the same feature
};

enum : uint32_t { MOD_CONSTRAINT_ORDERED_INTEGER = 0, MOD_CONSTRAINT_REQUIRES_FEATURE = 1 };
enum : uint32_t { MOD_DIRECTION_NONDECREASING = 0, MOD_DIRECTION_NONINCREASING = 1 };

struct ModConstraint {
    std::string feature;
    uint32_t kind = MOD_CONSTRAINT_ORDERED_INTEGER;
    uint32_t direction = MOD_DIRECTION_NONDECREASING;
    std::vector<std::string> options;   // ordered_integer: option ids of `feature`
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

// Records of the content sections. Their readers are not built yet: these hold the owning
// feature only, which is what dropping developer features needs of them.
struct ModResource {
    std::string feature;
};
struct ModRequirement {
    std::string feature;
};
struct ModPatch {
    std::string feature;
};
struct ModOverlay {
    std::string feature;
};
struct ModPlugin {
    std::string feature;
};
struct ModDerivedDisc {};

enum : uint32_t { MOD_ORIGIN_BUNDLED = 0, MOD_ORIGIN_INSTALLED = 1 };

struct ModPackage {
    uint32_t format_version = 0;
    std::string id;
    std::string version;             // stored unchanged
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    uint32_t channel = MOD_CHANNEL_STABLE;
    uint32_t origin = MOD_ORIGIN_INSTALLED;   // set by the catalog scan
    bool overrides_bundled = false;           // set by the catalog scan
    std::filesystem::path root;                // the folder that holds manifest.toml
    std::vector<ModTarget> targets;
    std::vector<ModDependency> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

}  // namespace TanveliskV4
