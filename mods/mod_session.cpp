// NOT YET BUILT: whether package mod plans are in force for the session; it answers no.
#include "mods/mod_session.h"

#include "runtime/core/seam_log.h"

bool mod_plans_active() { return seam_note("mod_plans_active"), false; }
