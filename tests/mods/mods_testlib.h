// Manifest texts and package folders for the mod tests.
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_package.h"

// A manifest: the base keys (format_version 9, id "a.b", version "1.0.0", name "A"), where
// `top` may replace any of them (a line "key = value" per key, or "key = <drop>" to leave a
// key out) and add others, then `tables` appended as written.
std::string manifest_text(const std::string& top, const std::string& tables);

// The one [[target]] table most tests need.
extern const char* const kTarget;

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
