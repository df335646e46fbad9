// NOT YET BUILT: the mod's overclock override. No mod sets it; it stays off.
#include "runtime/core/overclock_policy.h"

#include "runtime/core/seam_log.h"

void overclock_set_override(bool) { seam_note("overclock_set_override"); }
