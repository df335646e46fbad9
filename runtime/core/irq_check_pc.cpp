// NOT YET BUILT: the interrupt check does not yet publish its PC; answers 0 (no check seen)
// until the exception code provides the accessor.
#include "runtime/core/irq_check_pc.h"

uint32_t irq_check_pc_get() { return 0; }
