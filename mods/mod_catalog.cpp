/*
 * Rebuilds the package map from the folders on disk. A refresh empties the map, moves packages out
 * of the legacy folder, then scans the bundled tree and after it the installed one. That order
 * matters: the installed scan looks for bundled packages already in the map and replaces an entry
 * of the same id and version. Manifests that are turned down leave a note in ignored_manifests,
 * while a folder that cannot be listed makes the refresh fail.
 */
#include "mods/mod_catalog.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "mods/mod_version.h"
#include "platform/fs_tree.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

void mod_catalog_init(ModPackageManager& m, fs::path&& root) {
    m.root = std::move(root);
    // A moved-from path has an unspecified value; clearing it leaves the caller's path definitely
    // empty.
    root.clear();
    m.allow_developer_features = true;
    m.ignored_manifests.clear();
    m.packages.clear();
    m.selections.clear();
    m.sources.clear();
    m.state_unreadable = false;
}

// Unlike the full initialisation, this keeps allow_developer_features and the ignored_manifests
// notes.
void mod_catalog_set_root(ModPackageManager& m, fs::path&& root) {
    m.root = std::move(root);
    root.clear();
    m.packages.clear();
    m.selections.clear();
    m.sources.clear();
    m.state_unreadable = false;
}

fs::path mod_installed_dir(const ModPackageManager& m) { return m.root / "installed"; }
fs::path mod_bundled_dir(const ModPackageManager& m) { return m.root / "bundled"; }

// The folders inside dir (a link counts as what it points to), in listing order. A listing
// error is kept in *failure (the first one wins) and ends that listing.
static std::vector<fs::path> list_folders(const fs::path& dir, std::error_code& failure) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // A separate error code: an entry whose type cannot be read is skipped and does not count
        // as a listing failure.
        std::error_code type_ec;
        if (it->is_directory(type_ec)) out.push_back(it->path());
    }
    if (ec && !failure) failure = ec;
    return out;
}

// A path that cannot be examined counts as absent.
static bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Best effort: a failed removal is not reported.
static void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Moves one legacy version folder into installed/<id>/<version>: a rename where it can, else a
// copy into a scratch folder beside the target that is renamed into place only when complete,
// so a failed copy never leaves a partial package for the next scan to read.
static bool migrate_version(const fs::path& from, const fs::path& id_dir, const std::string& version) {
    const fs::path target = id_dir / version;
    std::error_code ec;
    if (fs_tree_rename(from, target, ec)) return true;
    // Version 1.2 gets the scratch name .1.2.migrating, and a leftover from an interrupted run is
    // removed before copying.
    const fs::path scratch = id_dir / ("." + version + ".migrating");
    remove_tree(scratch);
    // rename returns nothing, so the comma expression yields ec as the condition. It runs only
    // after the copy succeeded.
    if (!fs_tree_copy(from, scratch, ec) || (fs::rename(scratch, target, ec), ec)) {
        remove_tree(scratch);
        return false;
    }
    // The source goes last, once a complete copy stands under its final name.
    remove_tree(from);
    return true;
}

// Versions are moved one by one, so those already moved stay moved when another fails, and the
// next refresh finds only the rest.
void mod_catalog_migrate_legacy(ModPackageManager& m) {
    const fs::path legacy = m.root / "packages";
    const fs::path installed = mod_installed_dir(m);
    const fs::path bundled = mod_bundled_dir(m);
    std::error_code ec;
    if (!fs::exists(legacy, ec) || ec) return;

    std::error_code listing_failure;
    int failures = 0;
    for (const fs::path& id_dir : list_folders(legacy, listing_failure)) {
        const fs::path id = id_dir.filename();
        for (const fs::path& version_dir : list_folders(id_dir, listing_failure)) {
            const fs::path version = version_dir.filename();
            // A version already present in either current tree wins, and the legacy copy is
            // deleted.
            if (path_exists(bundled / id / version) || path_exists(installed / id / version)) {
                remove_tree(version_dir);
                continue;
            }
            std::error_code mk;
            fs::create_directories(installed / id, mk);
            if (mk || !migrate_version(version_dir, installed / id, version.string())) ++failures;
        }
    }
    // The legacy tree is deleted only after a run without any failure, since it may still hold the
    // sole copy of a package.
    if (failures > 0 || listing_failure) {
        m.ignored_manifests.push_back(fmt::format(
            "{}: could not migrate {} package version(s) to {}; the old catalog was left in place",
            legacy.string(), failures, installed.string()));
    } else {
        remove_tree(legacy);
    }
}

// Removes developer features and every record that belongs to one. False means that no feature is
// left and the package is not worth listing.
bool mod_package_strip_developer_features(ModPackage& p) {
    // The ids are copied out first because p.features is itself erased from below, before the
    // other record lists are filtered.
    std::set<std::string> dev;
    for (const ModFeature& f : p.features)
        if (f.channel == MOD_CHANNEL_DEVELOPER) dev.insert(f.id);
    if (!dev.empty()) {
        auto drop = [&](auto& records, auto feature_of) {
            records.erase(std::remove_if(records.begin(), records.end(),
                                         [&](const auto& r) { return dev.count(feature_of(r)) != 0; }),
                          records.end());
        };
        auto owner = [](const auto& r) -> const std::string& { return r.feature; };
        drop(p.features, [](const ModFeature& f) -> const std::string& { return f.id; });
        drop(p.options, owner);
        drop(p.constraints, owner);
        drop(p.requirements, owner);
        drop(p.patches, owner);
        drop(p.overlays, owner);
        drop(p.plugins, owner);
        drop(p.resources, owner);
    }
    return !p.features.empty();
}

bool mod_catalog_scan_tree(ModPackageManager& m, const fs::path& tree, uint32_t origin, std::string* error) {
    std::error_code ec;
    // A missing tree is an empty one, not an error.
    if (!fs::exists(tree, ec) || ec) return true;

    std::error_code listing_failure;
    for (const fs::path& id_dir : list_folders(tree, listing_failure)) {
        for (const fs::path& version_dir : list_folders(id_dir, listing_failure)) {
            const fs::path manifest = version_dir / "manifest.toml";
            if (!path_exists(manifest)) continue;
            ModPackage package;
            std::string why;
            if (!ModPackageManager::read_manifest(manifest, package, &why)) {
                m.ignored_manifests.push_back(manifest.string() + ": " + why);
                continue;
            }
            // The folder names must agree with the manifest: foo/1.0 has to declare id foo and
            // version 1.0. This also keeps a leftover scratch folder from being listed as a
            // package.
            if (id_dir.filename().string() != package.id || version_dir.filename().string() != package.version) {
                m.ignored_manifests.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (!m.allow_developer_features && !mod_package_strip_developer_features(package)) continue;
            package.origin = origin;
            if (origin == MOD_ORIGIN_INSTALLED) {
                // Any bundled version under the same id sets the flag, not just an equal one:
                // installed 2.0 is marked when bundled 1.0 exists.
                auto same_id = m.packages.find(package.id);
                if (same_id != m.packages.end())
                    for (const auto& [v, other] : same_id->second)
                        package.overrides_bundled |= other.origin == MOD_ORIGIN_BUNDLED;
            }
            ModPackageVersions& versions = m.packages[package.id];
            // Copied because the package is moved in the next call, and the key must not refer
            // into an object being moved from.
            const std::string version = package.version;
            versions.insert_or_assign(version, std::move(package));
        }
    }
    // Reported only after the whole walk, so packages that could be read remain in the map even
    // when the result is false.
    if (listing_failure) {
        if (error) *error = "cannot scan packages: " + listing_failure.message();
        return false;
    }
    return true;
}

bool mod_catalog_refresh(ModPackageManager& m, std::string* error) {
    m.packages.clear();
    // Cleared before the migration, which may add a note of its own.
    m.ignored_manifests.clear();
    mod_catalog_migrate_legacy(m);
    if (!mod_catalog_scan_tree(m, mod_bundled_dir(m), MOD_ORIGIN_BUNDLED, error)) return false;
    return mod_catalog_scan_tree(m, mod_installed_dir(m), MOD_ORIGIN_INSTALLED, error);
}

// An empty version asks for the highest one. The pointer leads into the map, so it is invalid once
// a refresh clears the packages.
const ModPackage* mod_catalog_find(const ModPackageMap& packages, const std::string& id,
                                   const std::string& version) {
    auto it = packages.find(id);
    if (it == packages.end()) return nullptr;
    if (!version.empty()) {
        auto v = it->second.find(version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    const ModPackage* best = nullptr;
    const std::string* best_version = nullptr;
    for (const auto& [v, package] : it->second) {
        // Ranked by mod_version_compare, not by map order; on a tie the earlier entry is kept.
        if (!best || mod_version_compare(v, *best_version) > 0) {
            best = &package;
            best_version = &v;
        }
    }
    return best;
}

}  // namespace TanveliskV4
