// The netplay forms of the mods of one launch, and the policies that mods set and start-up
// resets before their plug-ins are activated.
#pragma once
#include <cstdint>
#include <string>

#include "mods/mod_internal_resolution.h"
#include "mods/mod_plugins.h"
#include "mods/mod_ws_services.h"
#include "mods/netplay_plan.h"
#include "mods/own_view.h"
#include "mods/title_profile.h"

// Policies mods set, cleared before the plug-ins are activated.
void mod_controller_sources_clear();
void mod_pad_transforms_clear();
void mod_policies_reset();   // policy flags, rewind and save-state blocks, load acceleration
bool mod_plans_active();
// What the activated plug-ins chose: a player's controller mode (-1 none), the load
// acceleration multiplier (-1 none) with its release frames.
int mod_selected_controller_mode(int player);
int mod_load_acceleration(int* release_frames);
