// NOT YET BUILT: the last-run report is composed by the crash diagnostics; until then the
// fail-fast path's request writes nothing.
#include "diagnostics/last_run_report.h"

void write_last_run_report(const char*, uint32_t) {}
