// The rollback core of this build re-simulates nothing: fixed answers.
#include "runtime/savestate/rollback_core.h"

uint32_t rb_sticky_pc() { return 0; }
