// Removing one installed version of a package: its folder on disk and its catalog entry. A
// version still in use (the one the effective selection runs, or one an active package
// depends on) and a version that ships with the game are refused before anything is deleted.
// The selection and state.toml are left as they are; saving and refreshing are the caller's.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

#include "mods/mod_catalog.h"

namespace TanveliskV4 {

// False with *error set (when given) when the version may not or cannot be removed; nothing
// was deleted then unless the deletion itself failed part way.
bool mod_package_remove(ModPackageManager& manager, const std::string& id, const std::string& version,
                        std::string* error);

// The step that deletes a folder tree (std::filesystem::remove_all semantics: a link is
// removed, never followed; errors in ec). Tests swap it to make the deletion fail.
extern void (*mod_remove_tree)(const std::filesystem::path& path, std::error_code& ec);

}  // namespace TanveliskV4
