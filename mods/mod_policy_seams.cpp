// NOT YET BUILT: the mod policy setters. Native wide is kept for its reader; the display aspect
// is only checked.
#include "mods/mod_policy_seams.h"

namespace {
int native_wide = 0;
}  // namespace

void mod_set_native_wide(bool on) { native_wide = on ? 1 : 0; }
int mod_native_wide_get() { return native_wide; }

bool mod_set_display_aspect(uint32_t num, uint32_t den, bool adaptive) {
    if (adaptive && num == 0 && den == 0) return true;
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

void mod_policy_seams_reset() { native_wide = 0; }
