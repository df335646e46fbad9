// Save-state slot names of multi-disc titles carry the disc number ("_disc2").
#pragma once
#include <cstdint>

void savestate_set_disc_token(int32_t disc);   // "_disc" + n in slot names, none for n <= 0
const char* savestate_disc_token();            // "" or "_discN" (at most 15 characters)
