// NOT YET BUILT: the save-state request service, the rollback self-check and rewind are not
// built (snapshots and slot files are). Nothing is ever pending at a safe point, the self-check is not configured, and the rollback core never asks
// the run loop to continue.
#include "runtime/savestate/safe_point_hooks.h"

void savestate_service(CpuContext*, uint32_t) {}
void netplay_safe_point_hook(CpuContext*, uint32_t) {}
void rewind_safe_point_hook(CpuContext*, uint32_t) {}
void selfcheck_bb_edge(CpuContext*, uint32_t) {}
bool selfcheck_active() { return false; }
int rb_scheduler_continue(CpuContext*, uint32_t*) { return 0; }
