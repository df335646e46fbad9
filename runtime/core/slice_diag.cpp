/*
 * Returns a value-initialised struct, so each counter reads as zero.
 */
#include "runtime/core/slice_diag.h"

SliceDiagCounters slice_diag_counters() { return {}; }
