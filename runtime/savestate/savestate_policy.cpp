// NOT YET BUILT: the rewind and save-state blocks. Nothing blocks them, so setting the blocks
// off changes nothing.
#include "runtime/savestate/savestate_policy.h"

#include "runtime/core/seam_log.h"

void rewind_set_title_blocked(bool) { seam_note("rewind_set_title_blocked"); }
void savestate_block(bool) { seam_note("savestate_block"); }
