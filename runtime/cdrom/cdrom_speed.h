// Read speed, instant loading and warm CD routes: the hooks the controller calls. The speed
// fields and the route table live in CdromState.
#pragma once
#include <cstdint>

void cdrom_warm_route_setloc(int32_t lba);   // a Setloc target offered to the warm routes
void cdrom_burst_extend();                   // a data sector was delivered: the read burst grows
