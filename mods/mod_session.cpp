// NOT YET BUILT: the mod runtime's session. No mod is selected: commits succeed with nothing to
// commit, no private disc is needed, no policy is set and no plug-in runs.
#include "mods/mod_session.h"

#include "runtime/core/seam_log.h"

ModSession& mod_session_disc_path() {
    static ModSession session;
    return session;
}
bool mod_launch_commit(ModSession&, std::string&, bool) { return seam_note("mod_launch_commit"), true; }
bool mod_lan_fingerprint(ModSession&, std::string&) { return seam_note("mod_lan_fingerprint"), true; }
bool netplay_own_view_mods(ModSession&, std::string&) { return seam_note("netplay_own_view_mods"), true; }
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

void title_session_end() {}                               // no title session exists to end
bool title_profile_allows_savestates() { return true; }   // no title session: always allowed
bool title_profile_sim_hook_present() { return false; }   // no title session: no simulation hook
uint32_t title_profile_sim_hook_call() { return 0; }
