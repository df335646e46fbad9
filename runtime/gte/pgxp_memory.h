// Precision records of guest memory words: invalidation by writes the store hook never sees.
#pragma once
#include <cstdint>

// While the precision engine is active, makes the record of the word at address stale.
void pgxp_invalidate_word(uint32_t address);
