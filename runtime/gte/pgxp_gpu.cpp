// NOT YET BUILT: precision geometry is off for the GPU until the engine replaces these bodies.
#include "runtime/gte/pgxp_gpu.h"

bool geometry_correction_enabled() { return false; }
int32_t pgxp_vertex_available(uint32_t, uint32_t, int32_t, int32_t) { return 0; }
void pgxp_count_rect(int32_t) {}

namespace {
int32_t enable_requested = 0;
int32_t float_projection_requested = 0;
}  // namespace

void pgxp_enable(int32_t on) { enable_requested = on != 0; }
int32_t pgxp_enable_requested() { return enable_requested; }
void pgxp_set_float_projection(int32_t on) { float_projection_requested = on != 0; }
int32_t pgxp_float_projection_requested() { return float_projection_requested; }
