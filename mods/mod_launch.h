// The mods' part of a launch: applying the player's selection for this title, and the policy
// values the video options read back.
#pragma once
#include <cstdint>
#include <string>

#include "mods/mod_internal_resolution.h"

// Reads the catalog under mods_dir and applies the selection for the title. False with error
// when the mods cannot be used (start-up then goes on without them).
bool mods_apply_at_launch(const std::string& mods_dir, const std::string& game_id, uint32_t entry_pc,
                          const std::string& exe_path, std::string& error);
void mod_launch_flag_set(bool netplay_plan);   // the launch uses the netplay mod plan
int32_t mod_texture_filter_override();         // the mod's texture filter, -1 none
