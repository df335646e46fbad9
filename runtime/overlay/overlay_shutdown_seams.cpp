// NOT YET BUILT: the autocompile job. Nothing runs, so there is nothing to stop.
#include "runtime/overlay/overlay_shutdown_seams.h"

void autocompile_shutdown() {}
