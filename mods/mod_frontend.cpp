// NOT YET BUILT: no mod is active, so there is no cached controller state, no display policy,
// and no policy allows a split-screen half.
#include "mods/mod_frontend.h"

#include "runtime/core/seam_log.h"

void mod_controller_cache_invalidate() { seam_note("mod_controller_cache_invalidate"); }
void mod_display_policy_apply() { seam_note("mod_display_policy_apply"); }
bool mod_display_split_allowed() { return false; }
