// The player's settings at start-up: settings.toml from the base directory applied over the
// title's values (only keys present in the file), a broken file set aside, the legacy values
// mods now own cleared, the environment overrides, the --memcard-dir folder, and the game
// options armed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

struct StartupContext;
struct UserSettings;

// Step 8 with the base directory's settings.toml. False only when the --memcard-dir folder
// cannot be created.
bool player_settings_step(StartupContext& ctx);
bool player_settings_apply(StartupContext& ctx, const std::filesystem::path& settings_path);

// A settings.toml that is not valid TOML: an older settings.toml.bad is removed, the file is
// moved there, and the notice "Settings file ignored" names where the broken file is.
void settings_set_aside(const std::filesystem::path& settings_path);
// Applies the keys present in the record, in their fixed order.
void apply_user_settings(StartupContext& ctx, const UserSettings& u);
// The values now owned by mods are reported and cleared; then the environment overrides.
void clear_mod_owned_values();
void apply_player_env_overrides();

// A pad chord value is kept when it is 0, 1..26, 100..111 or above 1000; else the default.
int32_t pad_chord_or_default(int32_t value, int32_t fallback);
// PSX_GTE_FOV_SCALE: the whole text (trailing white space allowed) is a number > 0 and <= 8.
bool fov_scale_env_parse(const char* text, double* out);
