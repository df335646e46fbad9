// NOT YET BUILT: the mod policy setters. No policy is set.
#include "mods/mod_session.h"

#include "runtime/core/seam_log.h"

void mod_controller_sources_clear() { seam_note("mod_controller_sources_clear"); }
void mod_pad_transforms_clear() { seam_note("mod_pad_transforms_clear"); }
void mod_policies_reset() { seam_note("mod_policies_reset"); }
bool mod_plans_active() { return seam_note("mod_plans_active"), false; }
int mod_selected_controller_mode(int) { return -1; }
int mod_load_acceleration(int* release_frames) {
    if (release_frames) *release_frames = 6;
    return -1;
}
