// Geometry-correction cache: off.
#include "runtime/gte/geometry_correction.h"

#include "runtime/gte/pgxp.h"

void geometry_cache_record(uint32_t, int64_t, int64_t) {}

void geometry_invalidate_all() { pgxp_invalidate_all(); }
