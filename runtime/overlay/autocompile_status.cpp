// NOT YET BUILT: the autocompile job and the capture tick are absent: it never runs and a tick does
// nothing.
#include "runtime/overlay/autocompile_status.h"

#include "runtime/core/seam_log.h"

bool autocompile_running() {
    seam_note("autocompile_running");
    return false;
}
void autocapture_tick() { seam_note("autocapture_tick"); }
void autocompile_poll() { seam_note("autocompile_poll"); }
