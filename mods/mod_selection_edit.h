// The edits through which the player's choices enter a manager's selection and shared source
// bindings. Each checks its arguments against the picked version's manifest and changes the
// selection only when the result is consistent; otherwise it returns false with one message in
// *message (when given). Nothing is saved here: writing state.toml is the caller's step.
#pragma once
#include <filesystem>
#include <string>

#include "mods/mod_catalog.h"

namespace TanveliskV4 {

// Switches a package without [[feature]] entries on or off.
bool mod_package_enable(ModPackageManager& manager, const std::string& package_id, bool enabled,
                        std::string* message);
// Pins an installed version; neither enables the package nor checks its constraints.
bool mod_package_select_version(ModPackageManager& manager, const std::string& package_id,
                                const std::string& version, std::string* message);
// Sets an option of a package without [[feature]] entries.
bool mod_package_option_set(ModPackageManager& manager, const std::string& package_id,
                            const std::string& option_id, const std::string& value, std::string* message);
// Switches a feature on (with the features it requires) or off (with the features that then
// lose a requirement); refused, with the live selection unchanged, when a constraint breaks.
bool mod_feature_enable(ModPackageManager& manager, const std::string& package_id, const std::string& feature_id,
                        bool enabled, std::string* message);
// Sets a feature option; features that required the old value go off. Refused as above.
bool mod_feature_option_set(ModPackageManager& manager, const std::string& package_id,
                            const std::string& feature_id, const std::string& option_id,
                            const std::string& value, std::string* message);
// Chooses the file or folder of a feature resource (it must exist with the right kind); a
// resource bound to a shared source stores the path as that source's binding.
bool mod_feature_resource_set(ModPackageManager& manager, const std::string& package_id,
                              const std::string& feature_id, const std::string& resource_id,
                              const std::filesystem::path& path, std::string* message);

}  // namespace TanveliskV4
