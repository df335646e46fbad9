// NOT YET BUILT: the shadow comparison of native overlay code. No comparison ever runs, so
// none is in progress and there is nothing to abort or end.
#include "runtime/overlay/overlay_shadow.h"

void overlay_shadow_check(uint64_t) {}
bool overlay_shadow_abort_request() { return false; }
void overlay_shadow_end() {}
bool overlay_in_shadow() { return false; }
