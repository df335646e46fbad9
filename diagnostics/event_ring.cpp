// NOT YET BUILT: the event ring records nothing until the diagnostics replace these bodies; the
// execution-mode word is kept so its writers already work.
#include "diagnostics/event_ring.h"

uint32_t exec_mode = 0;

void event_ring_push(uint32_t, uint32_t, int32_t) {}
void event_ring_push_kind(uint32_t, uint32_t) {}
