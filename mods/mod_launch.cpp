// NOT YET BUILT: the mod policy setters. No policy value is set.
#include "mods/mod_launch.h"

#include "runtime/core/seam_log.h"

int32_t mod_texture_filter_override() {
    seam_note("mod_texture_filter_override");
    return -1;
}
