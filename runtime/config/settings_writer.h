// settings.toml writer: the player's record back to the file in the launcher's layout (only keys
// whose set flag is true), a companion that rewrites one [controller] key in place, and the path
// helpers that keep stored paths portable.
#pragma once
#include <filesystem>
#include <string>

#include "runtime/config/user_settings.h"

// Writes the record to settings_path, replacing the file atomically (a failed write leaves the
// old file as it was). Missing parent folders are created. True when the new file is in place.
bool user_settings_write(const std::filesystem::path& settings_path, const UserSettings& settings);

// Sets the [controller] key to true or false and leaves every other line alone (CR LF lines come
// back as LF). A missing file counts as empty; an existing file that cannot be read is refused
// with a message on stderr and left as it is. False for a null or empty key, a refused file or a
// failed write.
bool user_settings_write_controller(const std::filesystem::path& settings_path, const char* key, bool value);

// The text that stands between the quotes of a path key: the path relative to the settings
// file's folder when it lies below it, else as given; backslashes turned into forward slashes.
std::string toml_quote_path(const std::filesystem::path& settings_path, const std::filesystem::path& path);

// An absolute path (one that begins with '/') below base, relative to base; anything else
// (relative paths, paths outside base, empty arguments) unchanged.
std::filesystem::path make_base_relative_path(const std::filesystem::path& path,
                                              const std::filesystem::path& base);
