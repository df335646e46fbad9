// NOT YET BUILT: no overclock guards are configured; evaluating them changes nothing.
#include "runtime/core/overclock_guards.h"

void overclock_guards_evaluate() {}
