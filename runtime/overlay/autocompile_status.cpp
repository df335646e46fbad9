// NOT YET BUILT: the autocompile job is absent, so it never runs.
#include "runtime/overlay/autocompile_status.h"

#include "runtime/core/seam_log.h"

bool autocompile_running() {
    seam_note("autocompile_running");
    return false;
}
