// NOT YET BUILT: the device trace is absent, i.e. never enabled, so records are dropped until
// the diagnostics replace this body.
#include "diagnostics/devtrace.h"

void devtrace_record(uint32_t, uint32_t) {}
void devtrace_enable() {}
