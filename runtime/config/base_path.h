// Resolving a path value from a configuration file against a base directory.
#pragma once
#include <filesystem>

// An absolute value unchanged; a relative one joined to `base`; the result made absolute against
// the current directory. Never throws, never normalises, never tests existence.
std::filesystem::path resolve_against_base(const std::filesystem::path& base,
                                           const std::filesystem::path& value);
