// Manifest texts and package folders for the mod tests.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_package.h"

// A manifest: the base keys (format_version 9, id "a.b", version "1.0.0", name "A"), where
// `top` may replace any of them (a line "key = value" per key, or "key = <drop>" to leave a
// key out) and add others, then `tables` appended as written.
std::string manifest_text(const std::string& top, const std::string& tables);

// The one [[target]] table most tests need.
extern const char* const kTarget;

// The whole file as bytes (empty when it cannot be read).
std::string read_all(const std::filesystem::path& path);

// Writes text to path, creating the parent folders.
void write_text(const std::filesystem::path& path, const std::string& text);

// Writes <tree>/<id>/<version>/manifest.toml for a valid package-style package; the manifest
// says manifest_id and manifest_version (the folder names when empty) and adds `top`.
void write_package(const std::filesystem::path& tree, const std::string& id, const std::string& version,
                   const std::string& top = "", const std::string& manifest_id = "",
                   const std::string& manifest_version = "");

// Manifest pieces: a [[feature]] table; an integer option (bounds in extra); a boolean option.
std::string feature(const std::string& id, const std::string& extra = "");
std::string int_option(const std::string& feat, const std::string& id, const std::string& label, int def,
                       const std::string& extra = "min = 0\nmax = 10\n");
std::string bool_option(const std::string& feat, const std::string& id, const std::string& extra = "");

// Files written into the package folder before its manifest is read: relative path -> bytes.
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

struct ManifestRead {
    bool ok = false;
    std::string message;             // the text after "<manifest path>: " on failure
    TanveliskV4::ModPackage package;
    std::filesystem::path root;      // the package folder (removed once read)
};

// Writes text as <scratch>/pkg/manifest.toml with the files beside it and reads it; checks
// that a failure message starts with the manifest path.
ManifestRead read_manifest_text(const std::string& text, const PackageFiles& files = {});

// Catalog entries built in memory for the selection tests (no manifest is read).
// Adds package id at version to the catalog; a package without features gets the synthetic
// "legacy" feature (call add_feature for a feature-style package instead).
TanveliskV4::ModPackage& catalog_add(TanveliskV4::ModPackageManager& m, const std::string& id,
                                     const std::string& version, bool package_style = false);
TanveliskV4::ModFeature& add_feature(TanveliskV4::ModPackage& p, const std::string& id, bool default_enabled = false,
                                     const std::string& name = "");
// A boolean option (default "false"), or an integer option 0..10 with the given default.
TanveliskV4::ModOption& add_bool_option(TanveliskV4::ModPackage& p, const std::string& feature,
                                        const std::string& id, const std::string& def = "false");
TanveliskV4::ModOption& add_int_option(TanveliskV4::ModPackage& p, const std::string& feature,
                                       const std::string& id, int def);
// A requires_feature constraint: feature needs other (and, when given, other's option = value).
void add_requires(TanveliskV4::ModPackage& p, const std::string& feature, const std::string& other,
                  const std::string& option = "", const std::string& value = "");
// A package requirement: feature needs package/other at the version requirement.
TanveliskV4::ModRequirement& add_requirement(TanveliskV4::ModPackage& p, const std::string& feature,
                                             const std::string& package, const std::string& other,
                                             const std::string& version = "*");
