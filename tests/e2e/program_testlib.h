// The real executable as the end-to-end tests run it: where the build put it and its own ROM,
// and whole files read back.
#pragma once
#include <filesystem>
#include <string>

std::filesystem::path program();   // the built tanvelisk-game
std::filesystem::path own_rom();   // the build's own ROM beside it
std::string read_all(const std::filesystem::path& path);   // empty when it cannot be read
