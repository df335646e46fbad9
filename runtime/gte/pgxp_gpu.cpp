// NOT YET BUILT: precision geometry is off for the GPU until the engine replaces these bodies.
#include "runtime/gte/pgxp_gpu.h"

bool geometry_correction_enabled() { return false; }
int32_t pgxp_vertex_available(uint32_t, uint32_t, int32_t, int32_t) { return 0; }
void pgxp_count_rect(int32_t) {}
