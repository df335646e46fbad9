// NOT YET BUILT: the mod runtime. No mod is selected: the launch applies nothing and no policy
// value is set.
#include "mods/mod_launch.h"

#include "runtime/core/seam_log.h"

bool mods_apply_at_launch(const std::string&, const std::string&, uint32_t, const std::string&, std::string&) {
    seam_note("mods_apply_at_launch");
    return true;
}
void mod_launch_flag_set(bool) { seam_note("mod_launch_flag_set"); }
int32_t mod_texture_filter_override() {
    seam_note("mod_texture_filter_override");
    return -1;
}
