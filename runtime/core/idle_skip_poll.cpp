// NOT YET BUILT: idle skip is off; the check never moves time.
#include "runtime/core/idle_skip_poll.h"

bool idle_skip_env() { return false; }
void idle_skip_check(CpuContext*, uint32_t) {}
