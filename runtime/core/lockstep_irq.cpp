// NOT YET BUILT: lockstep record and replay do not track deliveries yet.
#include "runtime/core/lockstep_irq.h"

void lockstep_irq_note() {}
