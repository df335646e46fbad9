// NOT YET BUILT: idle skip is absent; there is never a loop to forget until it replaces this body.
#include "runtime/core/idle_skip.h"

void idle_skip_forget() {}
