// Manifest texts and package folders for the mod tests.
#pragma once
#include <filesystem>
#include <string>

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
