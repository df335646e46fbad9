// NOT YET BUILT: lockstep record and replay are absent, so lockstep_state stays 0 and the bus
// never calls these; they answer as if nothing were recorded.
#include "runtime/core/lockstep_hooks.h"

int32_t debug_access_depth = 0;

uint32_t lockstep_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void lockstep_write_hook(uint32_t, uint32_t, uint32_t) {}
void latch_error_flag() {}
