// NOT YET BUILT: the mod runtime's stage table. Meanwhile the names are the launch timing's own.
#include "mods/mod_launch_stages.h"

#include "app/launch_timing.h"

const char* mod_launch_stage_name(uint32_t stage) { return launch_stage_name(stage); }
