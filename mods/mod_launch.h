// The policy values the video options read back from the mods of a launch.
#pragma once
#include <cstdint>

#include "mods/mod_internal_resolution.h"

int32_t mod_texture_filter_override();         // the mod's texture filter, -1 none
