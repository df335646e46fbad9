// Reading the catalog and the player's choices together: which installed version of a package
// counts (the picked version), whether a feature counts as enabled, which value text an option
// has and which file or folder a resource stands for. Nothing here changes state or reports an
// error: an unknown package, feature, option or resource gives null, false or an empty text or
// path. A package with no entry in the selection map reads the empty selection.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace TanveliskV4 {

struct ModResolution;

// The selection of the package in the map, or the empty selection (nothing is added).
const ModSelection& mod_selection_of(const ModSelectionMap& selections, const std::string& package_id);

// The picked version: the one the selection pins (null when that one is not installed), or the
// greatest installed version when none is pinned.
const ModPackage* mod_catalog_find_package(const ModPackageManager& manager, const std::string& package_id);
// The feature of that id in the picked version, or null.
const ModFeature* mod_feature_find(const ModPackageManager& manager, const std::string& package_id,
                                   const std::string& feature_id);

// The feature's own choice, or null when the package has no such feature, the feature is the
// synthetic "legacy" one (its state lives in the package-level fields) or nothing was chosen.
const ModFeatureSelection* mod_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                 const std::string& feature_id);
// Whether the feature counts as enabled under the selection: the package switch for "legacy",
// else the feature's own switch once chosen, else its manifest default.
bool mod_feature_enabled_under(const ModPackage& package, const ModSelection& selection,
                               const ModFeature& feature);
// The same for a package and feature named by id, under the manager's selection.
bool mod_feature_is_enabled(const ModPackageManager& manager, const std::string& package_id,
                            const std::string& feature_id);

// An option's value text: the stored choice (package-level values for "legacy"), else the
// manifest default, else empty.
std::string mod_option_value(const ModPackage& package, const ModSelection& selection,
                             const std::string& feature_id, const std::string& option_id);
// The value under the manager's own selection; empty when the package has no picked version.
std::string mod_feature_option_text(const ModPackageManager& manager, const std::string& package_id,
                                    const std::string& feature_id, const std::string& option_id);
// The value under the selection a plan was built from (the package itself is still picked by
// the manager's selection), so the value reads as it stood when the plan was made.
std::string mod_feature_option_get(const ModPackageManager& manager, const ModSelectionMap& plan_selection,
                                   const std::string& package_id, const std::string& feature_id,
                                   const std::string& option_id);
// The same under the selection of a resolution (only its `selection` map is read).
std::string mod_feature_option_get(const ModPackageManager& manager, const ModResolution& resolution,
                                   const std::string& package_id, const std::string& feature_id,
                                   const std::string& option_id);
// True when every option of the conditions has exactly the wanted value text (an empty map: true).
bool mod_option_values_match(const ModPackage& package, const ModSelection& selection,
                             const std::string& feature_id, const ModConditionMap& conditions);

// The first resource of that feature and id, or null.
const ModResource* mod_resource_find(const std::vector<ModResource>& resources, const std::string& feature_id,
                                     const std::string& resource_id);
// True when the resource names a folder (format "folder" or "directory"), else a regular file.
bool mod_resource_wants_folder(const ModResource& resource);
// The path the resource stands for: the path chosen for it (returned as chosen, whether or not
// it exists), else its default inside the package when that exists with the right kind (file,
// or folder for "folder"/"directory") and really stays inside the package once links are
// followed; else empty. Always empty for a resource of "legacy".
std::filesystem::path mod_resource_path(const ModPackage& package, const ModSelection& selection,
                                        const std::string& feature_id, const std::string& resource_id);
// The resource's path under the manager's selection. A resource bound to a shared source reads
// the binding, else the first path any package (in id order, with a selection entry and a
// picked version) gives for a resource of that source.
std::filesystem::path mod_feature_resource_get(const ModPackageManager& manager, const std::string& package_id,
                                               const std::string& feature_id, const std::string& resource_id);

// Ids of selected packages that the catalog no longer holds, in id order.
std::vector<std::string> mod_selection_orphans(const ModPackageManager& manager);

}  // namespace TanveliskV4
