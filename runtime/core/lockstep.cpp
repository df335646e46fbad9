// NOT YET BUILT: lockstep record and replay are absent; nothing ever records or replays, so both
// state words stay 0 until the lockstep comparison replaces this file's contents.
#include "runtime/core/lockstep.h"

int32_t lockstep_state = 0;
int32_t lockstep_stepping = 0;
