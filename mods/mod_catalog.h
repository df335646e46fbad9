// The mod package catalog: which packages exist under the mods folder ("bundled" ships with
// the program, "installed" holds what the player added; the older "packages" layout is moved
// into "installed"), rebuilt from disk on every refresh.
#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace TanveliskV4 {

struct ModResolution;

using ModPackageVersions = std::map<std::string, ModPackage>;         // version text -> package
using ModPackageMap = std::map<std::string, ModPackageVersions>;      // package id -> versions

struct ModPackageManager {
    std::filesystem::path root;                 // the mods folder
    bool allow_developer_features = false;      // true from mod_catalog_init on
    std::vector<std::string> ignored_manifests; // skipped manifests and the migration warning
    ModPackageMap packages;
    ModSelectionMap selections;
    std::map<std::string, std::filesystem::path> sources;
    // Set when state.toml exists but could not be read: saving would erase choices the player
    // made, so mod_state_save refuses until a load succeeds.
    bool state_unreadable = false;

    // Reads and validates one manifest.toml into package. False with "<path>: <message>" in
    // *error (when given) at the first rule the manifest breaks; error untouched on success.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& package,
                              std::string* error);

    // The mod plan of one launch from the catalog and the selection (mods/mod_resolution.h,
    // mods/mod_resolve.cpp). Texts compare byte for byte; every problem is a text in the
    // result's errors, nothing is thrown for bad data and nothing here changes.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256,
                          const std::string& disc_sha256, bool skip_prepared_resources) const;
};

// Root taken by move; developer features allowed; everything else empty.
void mod_catalog_init(ModPackageManager& manager, std::filesystem::path&& root);
// New root (moved in); drops packages, selections and sources.
void mod_catalog_set_root(ModPackageManager& manager, std::filesystem::path&& root);
// Moves the legacy tree into "installed", then rebuilds packages from "bundled" and then
// "installed". False (reason in *error) only when a folder cannot be listed.
bool mod_catalog_refresh(ModPackageManager& manager, std::string* error);
// Scans one tree (origin 0 bundled, 1 installed) into packages.
bool mod_catalog_scan_tree(ModPackageManager& manager, const std::filesystem::path& tree,
                           uint32_t origin, std::string* error);
// Moves root/packages/<id>/<version> into root/installed; failures leave the legacy tree in
// place and add one text to ignored_manifests.
void mod_catalog_migrate_legacy(ModPackageManager& manager);
// The package of that id and version; an empty version picks the greatest by version order.
const ModPackage* mod_catalog_find(const ModPackageMap& packages, const std::string& id,
                                   const std::string& version);
std::filesystem::path mod_installed_dir(const ModPackageManager& manager);
std::filesystem::path mod_bundled_dir(const ModPackageManager& manager);
// Removes the developer-channel features and everything they own; true when a feature is left.
bool mod_package_strip_developer_features(ModPackage& package);

}  // namespace TanveliskV4
