// NOT YET BUILT: the dispatch-miss ring belongs to the diagnostics; until it exists a miss is
// not recorded and the tail ring stays empty.
#include "diagnostics/dispatch_miss.h"

void dispatch_miss_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
uint64_t dispatch_tail_total() { return 0; }
uint32_t dispatch_tail_at(uint16_t) { return 0; }
