// NOT YET BUILT: no mod is active, so no plugin runs, no packet is tagged and no hint exists.
#include "mods/mod_gpu_hooks.h"

void mod_plugins_frame() {}
uint16_t mod_gpu_packet_tag(uint32_t, const uint32_t*, uint32_t) { return 0; }
int mod_gpu_hint_read(uint32_t, float*, float*) { return 0; }
