// NOT YET BUILT: the GPU's widescreen classification. The setters only report their calls; the
// GPU keeps drawing every packet as 4:3.
#include "runtime/gpu/gpu_wide_setup.h"

#include "runtime/core/seam_log.h"

void gpu_set_hud_shift_default(bool) { seam_note("gpu_set_hud_shift_default"); }
void gpu_set_left_hud_packet_range(uint32_t, uint32_t) { seam_note("gpu_set_left_hud_packet_range"); }
void gpu_set_backdrop_edge_stretch(bool) { seam_note("gpu_set_backdrop_edge_stretch"); }
void gpu_set_wide_present_flag(bool) { seam_note("gpu_set_wide_present_flag"); }
void gpu_set_local_viewport_state(uint32_t, const uint32_t*, int) { seam_note("gpu_set_local_viewport_state"); }
