// NOT YET BUILT: the float shadow mix is absent. It is always off, captures nothing and never
// replaces a batch, until the shadow mix replaces these bodies.
#include "runtime/devices/spu_shadow.h"

uint32_t spu_shadow_frames = 0;
ShadowFrameRecord* spu_shadow_voice_buffers() { return nullptr; }
bool spu_shadow_enabled() { return false; }
void spu_shadow_reset() { spu_shadow_frames = 0; }
int32_t spu_shadow(AudioFrame*, int32_t) { return 0; }
