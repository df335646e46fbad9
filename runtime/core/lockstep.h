// Lockstep record and replay: the state words the bus, the interpreter and the cycle clock test.
#pragma once
#include <cstdint>

extern int32_t lockstep_state;      // what the bus hooks do: 0 nothing, 1 record, 2 replay
extern int32_t lockstep_stepping;   // 1 during every replay: cycle charges take the stepping path
