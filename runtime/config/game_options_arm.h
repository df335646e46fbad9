// Start-up's arming of the persistent game options: game_options.toml beside the title's
// game.toml, the options file named after the game id in the memory-card folder, and the write
// at process exit.
#pragma once
#include <filesystem>
#include <string>

// Reads game_options.toml from the folder of game_config_path and arms persistence with the
// options file memcard_dir/<game_id>.options ("game" for an empty id), then registers the exit
// write. Prints "tanvelisk: game_options.toml ignored: ..." for a bad file and one message for a
// game id that cannot name a file; both leave persistence off. Returns the fields armed.
int game_options_arm(const std::filesystem::path& game_config_path, const std::string& game_id,
                     const std::filesystem::path& memcard_dir);
