// What the renderer asks the mod runtime about textures: bank images for the replacement-texture
// banks, the mod texture override that lets semi-transparent primitives batch, and whether a
// netplay session of the title wants GL textures.
#pragma once
#include <cstdint>

#include "mods/title_profile.h"   // title_profile_flag_textures, title_session_active

// The bank's 16-bit pixels and size (index: low 16 bits, 0 refused); null when there is no such bank.
const uint16_t* texture_bank_lookup(uint32_t index, int* width, int* height);
// 1 when check-mask is off, a bank is selected, the mod override is on and mode is 0, 1 or 3.
int mod_texture_override_applies(int bank_selected, int check_mask, uint32_t mode);
