// NOT YET BUILT: no counters are kept; loads count as allowed and nothing is degraded.
#include "runtime/overlay/overlay_loader_status.h"

void overlay_loader_status(OverlayLoaderStatus* out) {
    if (out != nullptr) *out = OverlayLoaderStatus{}, out->loads_allowed = 1;
}
const char* autocompile_degraded_reason() { return nullptr; }
