// NOT YET BUILT: no rollback session exists, so no resume PC is ever kept.
#include "runtime/savestate/rollback_core.h"

uint32_t rb_sticky_pc() { return 0; }
