// NOT YET BUILT: the mod runtime has no bank provider and no texture override yet: no bank
// exists and the override never applies.
#include "mods/mod_texture_seams.h"

const uint16_t* texture_bank_lookup(uint32_t, int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    return nullptr;
}
int mod_texture_override_applies(int, int, uint32_t) { return 0; }
