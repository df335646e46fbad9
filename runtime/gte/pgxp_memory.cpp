// NOT YET BUILT: the precision engine keeps no memory records yet, so there is nothing to
// invalidate.
#include "runtime/gte/pgxp_memory.h"

void pgxp_invalidate_word(uint32_t) {}
