// Shared set-up of the precision tests: every precision structure at power-on, and records built
// field by field.
#pragma once
#include <cstdint>

#include "runtime/gte/pgxp.h"

// Engine, cache, grid, NCLIP records and the widescreen seam at power-on; the engine left off.
void precision_power_on();
// A current record for value.
PgxpValue precise_record(uint32_t value, int32_t x16, int32_t y16, uint16_t z, uint16_t flags);
