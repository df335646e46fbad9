// The title configuration at start-up: game.toml found, loaded and handed to the runtime (its
// flags and site lists to the widescreen engine and the GPU, its timing values to the guest
// core, its disc tables to the disc operations, its defaults to the runtime settings).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include "runtime/overlay/overlay_store_setup.h"

struct GameConfig;
struct StartupContext;

// The [netplay] disc requirements, read by disc_netplay_requirements.
struct NetplayDiscRequirement {
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_leadout_lba = false;
    int32_t leadout_lba = 0;
    std::string disc_fp;
};

// Process-wide values the title leaves for later steps and other subsystems.
struct TitleState {
    bool local_viewport = false;
    int32_t local_viewport_aspect = 0;   // 1 16:9, 2 21:9, 3 adaptive, 4 fixed, else 0
    bool local_viewport_projection = false;
    bool idle_skip = false;
    bool turbo_audio_sink = false;
    bool force_cpu_present = false;      // PSX_GL_FORCE_CPU_PRESENT
    bool sprite_tags = false, hud_squash = false, native_wide = false;
    uint32_t sprite_anchor_addr = 0;   // [widescreen] sprite_anchor_addr, kept for the display policy
};
extern TitleState title_state;

extern OverlayCacheSetup overlay_cache_setup;
extern NetplayDiscRequirement netplay_disc_requirement;
extern std::string game_config_path;   // the game.toml in force, empty without one

// The title configuration named name (game.toml, or a relative --game value): as given against
// the current folder, then in the executable's folder, then in its ancestors up to and including
// the nearest one that marks a project root (within the eight folders the project-root search
// looks at); no ancestor at all when none does. A stray game.toml in a shared folder above the
// installation is never taken. Absolute, or empty when nothing is found.
std::filesystem::path resolve_game_config_path(const char* name, const char* program_path);
// The same with the executable's folder given (for tests).
std::filesystem::path resolve_game_config_from(const std::filesystem::path& name,
                                               const std::filesystem::path& base_dir);

// Step 7: finds, loads and applies game.toml. False (with "tanvelisk: failed to load --game
// %s: %s" printed) when the file in force cannot be loaded or applied.
bool title_config_step(StartupContext& ctx);
// Applying a loaded configuration, in its fixed order (throws on a value that cannot be held).
void title_config_apply(StartupContext& ctx, const GameConfig& cfg);
// The pad chord a [controller] direct_shortcut selects: 1000 + (1 << button); false (and the
// "not recognised" line) for an unknown name or button.
bool direct_shortcut_apply(const std::string& name, const std::string& button);
// SDL2 game-controller button number for its name (the 21 buttons SDL2 knows), -1 otherwise.
int gamepad_button_from_string(const std::string& name);

void title_config_reset();   // power-on values of the process-wide state above (tests)
