// NOT YET BUILT: the mod GPU hooks: no packet is tagged and no hint exists.
#include "mods/mod_gpu_hooks.h"

uint16_t mod_gpu_packet_tag(uint32_t, const uint32_t*, uint32_t) { return 0; }
int mod_gpu_hint_read(uint32_t, float*, float*) { return 0; }
