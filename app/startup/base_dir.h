// The base directory (the executable's folder) and the resolution of configured paths against
// it: configuration files, stored relative paths and the BIOS image with its name aliases.
// Paths are the host's byte strings (UTF-8); no operation here reports an error: each answers
// an empty path (or the path it was given, where said) when nothing is found.
#pragma once
#include <filesystem>
#include <string>

#include "runtime/config/base_path.h"   // resolve_against_base

// The folder of the executable; else the folder of $APPIMAGE; else the folder of the program
// path (argv[0]) made absolute; else ".".
std::filesystem::path base_dir_resolve(const char* program_path);
// The same order with the executable folder given (empty: unknown); for tests.
std::filesystem::path base_dir_from(const std::string& executable_dir, const char* appimage,
                                    const char* program_path);

// name as given (current directory), else beside the executable, else in the nearest ancestor
// of the executable's folder that holds it; absolute, or empty when nothing exists.
std::filesystem::path resolve_config_path(const char* name, const char* program_path);
// The first folder from start upward in which relative exists; empty when none.
std::filesystem::path find_ancestor_containing(const std::filesystem::path& start,
                                               const std::filesystem::path& relative);
// An empty path stays empty; otherwise resolve_against_base(base directory, path).
std::filesystem::path resolve_stored_path(const char* program_path, const std::filesystem::path& path);
// base directory / name (disc.cfg, bios.cfg).
std::filesystem::path path_cfg_file(const char* program_path, const char* name);

// The BIOS image for name: as given, an alias with the same model number beside it, the base
// directory's ancestors, then a "tanvelisk-v4" folder; name unchanged when nothing is found.
std::filesystem::path resolve_bios_path(const char* name, const char* program_path);
// path when it exists as a file, else a file with the same name key beside it or in bios/.
std::filesystem::path find_bios_image_alias(const std::filesystem::path& path);
// The model key of a BIOS file name: the stem after its last '-', upper-cased (ASCII).
std::string bios_name_key(const std::filesystem::path& path);
// The first regular file in folder whose extension is .bin/.rom and whose key equals key.
std::filesystem::path find_bios_in_directory(const std::string& key, const std::filesystem::path& folder);
bool bios_name_matches(const std::filesystem::path& path, const std::string& key);
