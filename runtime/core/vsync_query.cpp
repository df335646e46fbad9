// Seam: no routine is ever registered, so the query always runs as guest code.
#include "runtime/core/vsync_query.h"

int vsync_query_hle_try(CpuContext*, uint32_t) { return 0; }
