// What the renderer asks the mod runtime about a title netplay session's textures.
#pragma once

#include "mods/mod_gpu_hooks.h"   // texture banks and the mod texture override

int title_profile_flag_textures();   // a loaded title profile sets the GL-texture flag
int title_session_active();          // a netplay session of the title is active
