// NOT YET BUILT: warm routes are never armed by a Setloc and no read bursts are recorded, until
// the speed settings replace these bodies.
#include "runtime/cdrom/cdrom_speed.h"

void cdrom_warm_route_setloc(int32_t) {}
void cdrom_burst_extend() {}
