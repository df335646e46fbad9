// Stores the data-flow hooks never see (DMA, host writes) make the word's record stale.
#include "runtime/gte/pgxp_memory.h"

#include "runtime/gte/pgxp.h"

void pgxp_invalidate_word(uint32_t address) {
    if (!pgxp_is_active) return;
    if (PgxpValue* r = pgxp_memory_shadow(address)) r->generation = 0;
}
