// NOT YET BUILT: no mod is active, so there is no cached controller state and no display policy.
#include "mods/mod_frontend.h"

#include "runtime/core/seam_log.h"

void mod_controller_cache_invalidate() { seam_note("mod_controller_cache_invalidate"); }
void mod_display_policy_apply() { seam_note("mod_display_policy_apply"); }
void mod_plan_reapply_after_load() { seam_note("mod_plan_reapply_after_load"); }
