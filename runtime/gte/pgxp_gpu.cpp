// NOT YET BUILT: precision geometry is off for the GPU until the engine replaces these bodies;
// the vertex lookups find nothing unless a test installs answers in pgxp_seam.
#include "runtime/gte/pgxp_gpu.h"

PgxpSeamAnswers pgxp_seam = {false, false, nullptr, nullptr, nullptr, nullptr};
void pgxp_seam_reset() { pgxp_seam = PgxpSeamAnswers{false, false, nullptr, nullptr, nullptr, nullptr}; }

bool geometry_correction_enabled() { return pgxp_seam.geometry_correction; }
int32_t pgxp_vertex_available(uint32_t, uint32_t, int32_t, int32_t) { return 0; }
void pgxp_count_rect(int32_t) {}
int32_t pgxp_lookup_vertex(uint32_t address, uint32_t word, int32_t* x, int32_t* y, int32_t* z) {
    return pgxp_seam.lookup_vertex ? pgxp_seam.lookup_vertex(address, word, x, y, z) : 0;
}
int32_t pgxp_vertex_for_packet(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* px,
                               int32_t* py, int32_t* z) {
    return pgxp_seam.vertex_for_packet
               ? pgxp_seam.vertex_for_packet(address, word, x, y, px, py, z)
               : 0;
}
void pgxp_count_triangle(int32_t) {}
void pgxp_tri_ring_push(const PgxpTriRecord& r) {
    if (pgxp_seam.tri_ring_push) pgxp_seam.tri_ring_push(r);
}
int32_t pgxp_lookup_float_vertex(uint32_t address, uint32_t word, float* out4) {
    return pgxp_seam.lookup_float_vertex ? pgxp_seam.lookup_float_vertex(address, word, out4) : 0;
}

namespace {
int32_t enable_requested = 0;
int32_t float_projection_requested = 0;
}  // namespace

void pgxp_enable(int32_t on) { enable_requested = on != 0; }
int32_t pgxp_enable_requested() { return enable_requested; }
void pgxp_set_float_projection(int32_t on) { float_projection_requested = on != 0; }
int32_t pgxp_float_projection_requested() { return float_projection_requested; }
