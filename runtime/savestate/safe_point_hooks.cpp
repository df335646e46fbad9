// NOT YET BUILT: the rollback self-check and rewind (the save-state service is in
// savestate_service.cpp). The self-check is not configured, and the rollback core never asks the
// run loop to continue.
#include "runtime/savestate/safe_point_hooks.h"

void netplay_safe_point_hook(CpuContext*, uint32_t) {}
void rewind_safe_point_hook(CpuContext*, uint32_t) {}
void selfcheck_bb_edge(CpuContext*, uint32_t) {}
bool selfcheck_active() { return false; }
int rb_scheduler_continue(CpuContext*, uint32_t*) { return 0; }
