// NOT YET BUILT: rewind and netplay safe points (the save-state service is in
// savestate_service.cpp, the self-check in selfcheck.cpp); the rollback core never asks the run
// loop to continue.
#include "runtime/savestate/safe_point_hooks.h"

void netplay_safe_point_hook(CpuContext*, uint32_t) {}
void rewind_safe_point_hook(CpuContext*, uint32_t) {}
int rb_scheduler_continue(CpuContext*, uint32_t*) { return 0; }
