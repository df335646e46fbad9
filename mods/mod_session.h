// The netplay forms of the mods of one launch, and the policies that mods set and start-up
// resets before their plug-ins are activated.
#pragma once
#include <cstdint>
#include <string>

#include "mods/mod_internal_resolution.h"
#include "mods/mod_controller.h"   // the sources and transforms start-up clears
#include "mods/mod_plugins.h"
#include "mods/mod_policy.h"   // mod_policies_reset and the values start-up reads after activation
#include "mods/mod_ws_services.h"

// Settles the content fingerprint of the LAN mods (netplay launch with the mod-plan flag).
bool mod_lan_fingerprint(std::string& error);
// Keeps only the local player's own-view mods (netplay launch without the mod-plan flag).
bool netplay_own_view_mods(std::string& error);

bool mod_plans_active();
// False only inside a title netplay session whose profile forbids save states.
bool title_profile_allows_savestates();
// A title profile's per-frame simulation digest: no title session is built yet, so there is none.
bool title_profile_sim_hook_present();
uint32_t title_profile_sim_hook_call();
// Netplay activation: the plan's fingerprint agrees with the session's; false with the reason.
bool netplay_plan_fingerprint_check(std::string* error);
// Marks the title netplay session inactive and clears its session key.
void title_session_end();
