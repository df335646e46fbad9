// What the renderer asks the mod runtime about a title netplay session's textures.
#pragma once

#include "mods/mod_gpu_hooks.h"   // texture banks and the mod texture override
#include "mods/title_profile.h"   // title_profile_flag_textures, title_session_active
