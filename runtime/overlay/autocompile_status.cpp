// NOT YET BUILT: the autocompile job is absent, so it never runs.
#include "runtime/overlay/autocompile_status.h"

bool autocompile_running() { return false; }
