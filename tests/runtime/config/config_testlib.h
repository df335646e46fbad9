// Helpers for the configuration tests: scratch directories outside the repository and files.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include <toml.hpp>

// A fresh directory below the system temporary directory, removed when the object goes.
struct ScratchDir {
    ScopedTempDir folder{"tvlk-config"};
    std::filesystem::path path = folder.path();
};

void write_text_file(const std::filesystem::path& path, const std::string& text);
// The whole file as bytes in a string (empty when it cannot be read).
std::string read_text_file(const std::filesystem::path& path);
void write_binary_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Parses TOML text held in memory.
toml::value parse_toml_text(const std::string& text);
