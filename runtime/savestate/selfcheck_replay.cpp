// NOT YET BUILT: the rollback self-check is absent, so it never records, reloads or replays.
#include "runtime/savestate/selfcheck_replay.h"

bool selfcheck_in_replay() { return false; }
