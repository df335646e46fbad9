// NOT YET BUILT: no native overlay module runs in this build, so no shadow run is ever in
// progress and the native interrupt mode stays 0.
#include "runtime/overlay/overlay_shadow.h"

void overlay_shadow_check(uint64_t) {}
bool overlay_shadow_abort_request() { return false; }
void overlay_shadow_end() {}
int32_t overlay_irq_mode_get() { return 0; }
void overlay_irq_mode_clear() {}
bool overlay_in_shadow() { return false; }
