/*
 * Decides from the effective selection and the catalog whether one version of a package may go,
 * then deletes its folder and its record. The order of the checks settles which message comes
 * back: use by the selection or by a dependent is tested before presence in the catalog, then
 * origin, then the folder path. The catalog entry goes last, after a deletion without error, so
 * the catalog never drops a version whose folder could not be deleted.
 */
#include "mods/mod_remove.h"

#include "mods/mod_install.h"
#include "mods/mod_requirements.h"
#include "mods/mod_selection_query.h"
#include "mods/mod_version.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

// Wraps the overloaded remove_all and drops its count, so that the pointer below has one plain
// signature.
static void remove_tree(const fs::path& path, std::error_code& ec) { fs::remove_all(path, ec); }
void (*mod_remove_tree)(const fs::path& path, std::error_code& ec) = remove_tree;

// Returns false so that a refusal is one return statement; with a null error the text is dropped.
static bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// The version that the effective selection runs for the package, when at least one of its
// features is enabled there; else null.
static const ModPackage* active_version(const ModPackageManager& m, const ModSelectionMap& effective,
                                        const std::string& id) {
    const ModSelection& selection = mod_selection_of(effective, id);
    const ModPackage* p = mod_catalog_find(m.packages, id, selection.version);
    if (!p) return nullptr;
    for (const ModFeature& f : p->features)
        if (mod_feature_enabled_under(*p, selection, f)) return p;
    return nullptr;
}

// A path without a final separator, for comparing folder paths lexically.
static fs::path folder_form(const fs::path& p) {
    // Purely lexical: "mods/x/../a/" normalises to "mods/a/", whose filename is empty, and
    // parent_path then gives "mods/a". Links are not resolved.
    fs::path n = p.lexically_normal();
    if (!n.empty() && n.filename().empty()) n = n.parent_path();
    return n;
}

bool mod_package_remove(ModPackageManager& m, const std::string& id, const std::string& version, std::string* error) {
    std::vector<ModAutoEnabled> auto_enabled;
    const ModSelectionMap effective = mod_effective_selection(m, &auto_enabled, nullptr, nullptr);

    const ModPackage* active = active_version(m, effective, id);
    if (active && active->version == version) {
        // When a requirement switched the package on, the message names the requirer; with
        // several, the first one recorded.
        for (const ModAutoEnabled& a : auto_enabled)
            if (a.package_id == id)
                return fail(error, "cannot remove a version required by " + a.required_by_package_id + "/" +
                                       a.required_by_feature_id);
        return fail(error, "cannot remove an active package version");
    }
    // An active dependent blocks every version its requirement accepts, whichever version
    // it would really run.
    for (const auto& [other_id, versions] : m.packages) {
        if (other_id == id) continue;
        const ModPackage* dependent = active_version(m, effective, other_id);
        if (!dependent) continue;
        for (const ModDependency& d : dependent->dependencies)
            if (d.id == id && mod_version_satisfies(version, d.version))
                return fail(error, "cannot remove a version required by " + other_id);
    }

    auto versions = m.packages.find(id);
    if (versions == m.packages.end()) return fail(error, "package version is not installed");
    auto it = versions->second.find(version);
    if (it == versions->second.end()) return fail(error, "package version is not installed");
    const ModPackage& package = it->second;
    if (package.origin == MOD_ORIGIN_BUNDLED) return fail(error, "cannot remove a bundled package; it ships with the game");

    // Only installed/<id>/<version> under this manager's folder is ever deleted, whatever the
    // record's root says.
    const fs::path expected = mod_installed_version_dir(m, id, version);
    // The empty test is needed on its own, because two empty paths would compare equal.
    if (expected.empty() || folder_form(package.root) != folder_form(expected))
        return fail(error, "cannot remove package version: not inside the installed tree");

    std::error_code ec;
    mod_remove_tree(expected, ec);
    if (ec) return fail(error, "cannot remove package version: " + ec.message());
    // This destroys the record that package refers to, so pointers to it, such as those in a
    // ModResolution's packages, dangle from here on.
    versions->second.erase(it);
    if (versions->second.empty()) m.packages.erase(versions);
    return true;
}

}  // namespace TanveliskV4
