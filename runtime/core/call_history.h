// Call history the diagnostics read: the 64-entry ring of recently dispatched functions, the
// function that tripped the dispatch recursion guard, and the mixed native/interpreted nesting
// depth. NOT YET BUILT: nothing records them, so the ring is empty and both values read 0.
#pragma once
#include <cstdint>

uint64_t recent_fn_total();          // functions recorded
uint32_t recent_fn_at(uint64_t seq); // the entry of that sequence (0 when not held)
uint32_t recursion_func_get();       // 0 while the guard never tripped
uint32_t mixed_depth_get();          // native/interpreted nesting depth now
