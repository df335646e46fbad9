// NOT YET BUILT: the netplay mod plans, the mod policy setters and plug-in activation. No netplay
// plan exists, no policy is set and no plug-in runs.
#include "mods/mod_session.h"

#include "runtime/core/seam_log.h"

bool mod_lan_fingerprint(std::string&) { return seam_note("mod_lan_fingerprint"), true; }
bool netplay_own_view_mods(std::string&) { return seam_note("netplay_own_view_mods"), true; }
void mod_controller_sources_clear() { seam_note("mod_controller_sources_clear"); }
void mod_pad_transforms_clear() { seam_note("mod_pad_transforms_clear"); }
void mod_widescreen_scroll_set(bool) { seam_note("mod_widescreen_scroll_set"); }
void mod_policies_reset() { seam_note("mod_policies_reset"); }
bool mod_plans_active() { return seam_note("mod_plans_active"), false; }
void mod_plugins_activate() { seam_note("mod_plugins_activate"); }
int mod_selected_controller_mode(int) { return -1; }
int mod_load_acceleration(int* release_frames) {
    if (release_frames) *release_frames = 6;
    return -1;
}

bool netplay_plan_fingerprint_check(std::string*) { return true; }   // no netplay plan to compare with
void title_session_end() {}                               // no title session exists to end
bool title_profile_allows_savestates() { return true; }   // no title session: always allowed
bool title_profile_sim_hook_present() { return false; }   // no title session: no simulation hook
uint32_t title_profile_sim_hook_call() { return 0; }
