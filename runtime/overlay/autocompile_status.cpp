// NOT YET BUILT: the autocompile job. It is never configured, never starts a run and never runs,
// and its frame step does nothing.
#include "runtime/overlay/autocompile_status.h"
#include "runtime/overlay/overlay_loader_status.h"

#include "runtime/core/seam_log.h"

namespace {
bool not_configured() { return false; }
bool never_starts() { return false; }
const AutocompileOps ops = {"gcc", not_configured, never_starts, autocompile_running, autocompile_poll};
}  // namespace

const AutocompileOps* autocompile_ops() { return &ops; }

bool autocompile_running() {
    seam_note("autocompile_running");
    return false;
}
void autocompile_poll() { seam_note("autocompile_poll"); }
