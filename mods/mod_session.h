// The mod session of one launch: committing the selection, the netplay mod plans, the private
// disc the selected mods may need, and the policies that mods set and start-up resets before
// their plug-ins are activated.
#pragma once
#include <cstdint>
#include <string>

#include "mods/mod_internal_resolution.h"

struct ModSession {
    std::string private_disc_path;   // the private mod cache disc, empty when none is needed
};
ModSession& mod_session_disc_path();   // the process-wide session (created on first use)

// Commits the session for this launch; false with error refuses the launch.
bool mod_launch_commit(ModSession& session, std::string& error, bool commit);
// Settles the content fingerprint of the LAN mods (netplay launch with the mod-plan flag).
bool mod_lan_fingerprint(ModSession& session, std::string& error);
// Keeps only the local player's own-view mods (netplay launch without the mod-plan flag).
bool netplay_own_view_mods(ModSession& session, std::string& error);

// Policies mods set, cleared before the plug-ins are activated.
void mod_controller_sources_clear();
void mod_pad_transforms_clear();
void mod_widescreen_scroll_set(bool on);
void mod_policies_reset();   // policy flags, rewind and save-state blocks, load acceleration
bool mod_plans_active();
// False only inside a title netplay session whose profile forbids save states.
bool title_profile_allows_savestates();
// A title profile's per-frame simulation digest: no title session is built yet, so there is none.
bool title_profile_sim_hook_present();
uint32_t title_profile_sim_hook_call();
void mod_plugins_activate();
// Marks the title netplay session inactive and clears its session key.
void title_session_end();
// What the activated plug-ins chose: a player's controller mode (-1 none), the load
// acceleration multiplier (-1 none) with its release frames.
int mod_selected_controller_mode(int player);
int mod_load_acceleration(int* release_frames);
