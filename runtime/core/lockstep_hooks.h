// Lockstep bus hooks: what the bus calls while lockstep records or replays, and the depth the
// debug command server raises so that its own memory accesses are not recorded.
#pragma once
#include <cstdint>

extern int32_t debug_access_depth;   // above 0: the bus does not record
// One step down of that depth, as every interrupt check and exception does; never below 0.
inline void lower_debug_depth() {
    if (debug_access_depth > 0) debug_access_depth -= 1;
}

// Record: appends the read and returns value. Replay: returns the recorded value.
uint32_t lockstep_read_hook(uint32_t address, uint32_t width, uint32_t value);
// Record: appends the write. Replay: checks it against the recording.
void lockstep_write_hook(uint32_t address, uint32_t width, uint32_t value);
// A cache-isolated store happened while recording.
void latch_error_flag();

// Shared with the comparisons: clear the replay results, or the whole trace and its flags.
void lockstep_clear_results();
void lockstep_clear_trace();
void lockstep_hooks_reset();
