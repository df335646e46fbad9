// The record of one mod package as its manifest.toml describes it, and the records of its
// sections. Plain values: a package owns all its texts and vectors, and every vector keeps
// the order of the manifest's array.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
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

// Option id -> wanted value text, ordered by id. A record with conditions applies only while
// every named option of its feature has the wanted value.
using ModConditionMap = std::map<std::string, std::string>;

// A file or folder a feature works with: media the player supplies, a default inside the
// package, or an input that the package's media preparer turns into a derived input.
struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;        // file chooser patterns, stored as written
    std::string file_description;     // caption of those patterns
    std::string format = "file";      // "file", "folder", "directory", "psx-disc", "n64-rom"
    bool required = false;
    uint64_t size = 0;                // verified media: exact byte size
    std::string sha256;               // verified media: lowercase SHA-256
    std::string shared_source;        // source binding id (an input only)
    bool input_only = false;          // input of the package's media preparer
    bool hidden = false;
    std::string default_path;         // "default": a safe path relative to the package root
};

// The feature, while its conditions hold, needs requires_feature of another package.
struct ModRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";        // version requirement text for that package
    std::string requires_feature;
    ModConditionMap conditions;
};

// Where a patch or overlay writes: guest memory of the main executable (address), or the disc
// image at a byte offset in raw 2,352-byte sectors or in 2,048-byte user data.
enum ModPatchTarget : uint32_t { MOD_TARGET_MAIN_EXE = 0, MOD_TARGET_DISC_RAW = 1, MOD_TARGET_DISC_USER = 2 };

// How an option value is written into guard bytes.
enum ModEncoding : uint32_t {
    MOD_ENCODING_U8 = 0,
    MOD_ENCODING_U16LE = 1,
    MOD_ENCODING_U32LE = 2,
    MOD_ENCODING_MIPS_LUI_ORI_U32 = 3,   // the immediates of a linked LUI/ORI pair (8 bytes)
};

enum ModCompareOp : uint32_t {
    MOD_OP_EQ = 0, MOD_OP_NE = 1, MOD_OP_LT = 2, MOD_OP_LE = 3, MOD_OP_GT = 4, MOD_OP_GE = 5
};

// One field of a sparse patch: literal bytes, or an option value encoded at offset.
struct ModPatchField {
    int64_t offset = 0;               // inside the patch's expected bytes
    std::vector<uint8_t> replace;     // literal field; empty for a dynamic one
    std::string option;               // dynamic field: same-feature integer option
    uint32_t encoding = MOD_ENCODING_U8;
    int64_t addend = 0;
};

// Bytes of the game that a feature replaces, guarded by the bytes it expects to find. Exactly
// one form: replace (whole), replace_from (an option value) or fields (sparse).
struct ModPatch {
    std::string feature;
    uint32_t target = MOD_TARGET_MAIN_EXE;   // ModPatchTarget
    int64_t address = 0;                      // guest address or disc byte offset
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::string replace_from;                 // option id of the replace_from form
    uint32_t encoding = MOD_ENCODING_U8;
    int64_t replace_from_offset = 0;
    int64_t addend = 0;
    bool omit_when_default = false;
    std::string when_option;                  // first entry of conditions, or empty
    std::string when_value;
    ModConditionMap conditions;
    bool when_integer_set = false;
    std::string when_integer_option;
    uint32_t when_integer_op = MOD_OP_EQ;     // ModCompareOp
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

// The bytes of a package file laid over a range of the disc image.
struct ModOverlay {
    std::string feature;                      // owner
    uint32_t target = MOD_TARGET_DISC_RAW;    // disc_raw or disc_user
    uint64_t offset = 0;
    std::filesystem::path file;               // package root joined with the manifest's path
    std::string sha256;                       // of the file
    std::string expected_sha256;              // of the disc bytes under the overlay, or empty
    uint64_t size = 0;                        // byte count of the file
    ModConditionMap conditions;
    bool when_feature_set = false;            // gated by another feature's enabled state:
    std::string package;                      //   that feature's package
    std::string when_feature;                 //   that feature
    bool enabled = true;                      //   the state it must have
    int64_t order = 0;
};

// Switches on trusted code compiled into the program, registered under id.
struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditionMap conditions;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
};

// A whole disc image made from the player's disc by a VCDIFF delta shipped in the package (a
// package converted from an older format; owned by "legacy").
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;              // package root joined with the manifest's path
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;                  // first entry of conditions, or empty
    std::string when_value;
    ModConditionMap conditions;               // options of "legacy"
};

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
