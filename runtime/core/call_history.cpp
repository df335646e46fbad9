// NOT YET BUILT: nothing records the call history; empty ring, zero values.
#include "runtime/core/call_history.h"

uint64_t recent_fn_total() { return 0; }
uint32_t recent_fn_at(uint64_t) { return 0; }
uint32_t recursion_func_get() { return 0; }
uint32_t mixed_depth_get() { return 0; }
