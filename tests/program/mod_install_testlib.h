// Mod packages as a player's mod tool installs them: a ZIP archive of the package's files
// installed with the package manager's own install operation into a mods folder, the selection
// edited there and saved to its state.toml; the run then gets that mods folder beside the
// program.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_catalog.h"
#include "program_harness_testlib.h"

// A ZIP archive of stored entries (name, bytes), as any archiver writes one.
std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& files);

// Writes archive_bytes to <top>/package.zip, installs it into <top>/mods, checks that it
// installed as id, runs edit on the manager (the selection edits; failures are the test's),
// saves the selection and returns the mods folder's files as a run's placed files (empty when
// something failed, with the failure added to the test).
std::vector<ProgramOptions::PlacedFile> install_package(
    const std::filesystem::path& top, const std::string& archive_bytes, const std::string& id,
    const std::function<void(TanveliskV4::ModPackageManager&)>& edit);

// The run options of the demo's game.toml and disc with the given placed files and the build's ROM.
ProgramOptions demo_game_options(std::vector<ProgramOptions::PlacedFile> files);
