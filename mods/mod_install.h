// Installing a mod package from a ZIP archive into the "installed" tree. The archive is
// unpacked into a private staging folder, the package is validated there, and it is published
// with one folder rename, so the installed tree only ever holds complete packages and a
// package already installed is never changed.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

#include "mods/mod_catalog.h"

namespace TanveliskV4 {

// Installs the package the archive holds and adds it to manager.packages. On success the
// package's id and version go to the out texts (when given); on failure *error (when given)
// says why, and the staging folder of this call is gone. No exception leaves the call.
bool mod_install_zip(ModPackageManager& manager, const std::filesystem::path& archive, std::string* out_id,
                     std::string* out_version, std::string* error);

// installed/<id>/<version>, or empty when the id or the version is not a single plain folder
// name (empty, ".", "..", or holding a separator or NUL), so the path could leave that place.
std::filesystem::path mod_installed_version_dir(const ModPackageManager& manager, const std::string& id,
                                                const std::string& version);

// The step that creates a folder with its parents (std::filesystem::create_directories
// semantics, errors in ec). Tests swap it to make a step fail, e.g. a folder that refuses new
// entries even to a privileged user.
extern void (*mod_install_create_folders)(const std::filesystem::path& path, std::error_code& ec);

}  // namespace TanveliskV4
