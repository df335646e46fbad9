// Small helpers shared by the configuration readers: hex fields, executable file stems and
// the project root against which relative paths in a configuration file resolve.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

// Hex text of a TOML string ("0x80010000" or "80010000") to u32; throws std::runtime_error
// "config field '<field>': expected hex string, got '<text>' (<report>)" when it does not convert.
uint32_t config_hex_field(const std::string& text, const std::string& field);

// The name without a trailing ".bin" or ".exe" (any case); other names come back unchanged.
std::string strip_bin_exe_extension(const std::string& name);

// The directory that relative paths in the configuration file at `config_path` resolve against
// (always absolute). Throws std::filesystem::filesystem_error only when a status query fails
// for a reason other than a missing entry.
std::filesystem::path find_project_root(const std::filesystem::path& config_path);
// The folder holds a project-root marker (a repository file or a packaged build's licence).
bool has_project_root_marker(const std::filesystem::path& dir);
