// NOT YET BUILT: the mod runtime has no bank provider, no texture override, no title profile
// and no netplay session yet: no bank exists, the override never applies and both flags are 0.
#include "mods/mod_texture_seams.h"

const uint16_t* texture_bank_lookup(uint32_t, int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    return nullptr;
}
int mod_texture_override_applies(int, int, uint32_t) { return 0; }
int title_profile_flag_textures() { return 0; }
int title_session_active() { return 0; }
