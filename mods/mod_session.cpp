// NOT YET BUILT: the netplay mod plans. No netplay plan exists.
#include "mods/mod_session.h"

#include "runtime/core/seam_log.h"

bool mod_lan_fingerprint(std::string&) { return seam_note("mod_lan_fingerprint"), true; }
bool netplay_own_view_mods(std::string&) { return seam_note("netplay_own_view_mods"), true; }
bool mod_plans_active() { return seam_note("mod_plans_active"), false; }

bool netplay_plan_fingerprint_check(std::string*) { return true; }   // no netplay plan to compare with
void title_session_end() {}                               // no title session exists to end
bool title_profile_allows_savestates() { return true; }   // no title session: always allowed
bool title_profile_sim_hook_present() { return false; }   // no title session: no simulation hook
uint32_t title_profile_sim_hook_call() { return 0; }
