// NOT YET BUILT: the GPU timeline records nothing until the diagnostics replace this body.
#include "diagnostics/gpu_timeline.h"

void gpu_timeline_push(uint32_t, uint32_t, uint32_t) {}
