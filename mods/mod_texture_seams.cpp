// NOT YET BUILT: the title netplay profile and session: both flags are 0.
#include "mods/mod_texture_seams.h"

int title_profile_flag_textures() { return 0; }
int title_session_active() { return 0; }
