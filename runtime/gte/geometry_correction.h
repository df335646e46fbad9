// Geometry-correction cache: precise positions of projected vertices by integer screen position.
// Not built yet: recording does nothing and invalidation only drops the precision records.
#pragma once
#include <cstdint>

// RTPS/RTPT result: the integer screen word SXY2 and its 16.16 position.
void geometry_cache_record(uint32_t screen_word, int64_t x64, int64_t y64);
// Drops every precision record and cached position (after a state load).
void geometry_invalidate_all();
