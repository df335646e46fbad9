// Resolving a path value from a configuration file against a base directory.
#pragma once
#include <filesystem>

// An absolute value unchanged; a relative one joined to `base`; the result made absolute against
// the current directory. Never throws, never normalises, never tests existence.
std::filesystem::path resolve_against_base(const std::filesystem::path& base,
                                           const std::filesystem::path& value);

// The path itself when it names an existing entry that is not a folder; otherwise the entry of
// the same folder whose name equals the file name without regard to ASCII case, when there is
// one; otherwise the path unchanged. Never throws.
std::filesystem::path find_file_case_insensitive(const std::filesystem::path& path);
