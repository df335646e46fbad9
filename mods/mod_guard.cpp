// NOT YET BUILT: the mod runtime's host-service guard; no mod service runs, so it is never active (0).
#include "mods/mod_guard.h"

int32_t mods_guard_active() { return 0; }
