// Record of wild returns: a level of guest code that stopped without the continuation its
// caller waited for (the bail latch).
#pragma once
#include <cstdint>

void bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
