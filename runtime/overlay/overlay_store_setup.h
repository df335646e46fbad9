// Set-up of the overlay capture store and the autocompile tool chain for a title with
// overlay_cache on. Start-up runs it on a thread of its own and joins it at once.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/overlay/autocompile_config.h"

// What the set-up works from; start-up fills it from game.toml only for a title with
// overlay_cache on.
struct OverlayCacheSetup {
    bool filled = false;
    std::string program_path;
    std::string base_dir;       // the executable's folder
    std::string project_root;   // game.toml's relative paths resolve against it
    std::string game_id;
    bool overlay_cache = false, overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    std::string overlay_autocompile_cmd, overlay_autocompile_cmd_tcc;   // empty: not set
    std::string overlay_backend;
    std::vector<uint32_t> overlay_native_block;
    uint32_t sites_fingerprint = 0;
    std::string game_config_path;
};

// Throws an exception with a text when the store cannot be set up (a game id that is not a
// plain name, or no capture path fits); the overlay runtime is then not started.
void init_overlay_capture_store(const OverlayCacheSetup& setup);

// Power-on of everything the set-up starts: the overlay runtime, the capture store and its
// writers, and the autocompile configuration (tests).
void overlay_setup_reset();

// Inputs of the built compile command.
struct OverlayCommandContext {
    std::string interpreter, toolchain_dir, capture_path, game_toml, base_dir, gcc_path;
};
// The tool chain's compile command for compiler "gcc" or "tcc", one path per argument.
AutocompileCommand build_overlay_autocompile_command(const OverlayCommandContext& context, const char* compiler);
