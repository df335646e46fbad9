/*
 * Copies the depth counters kept in gl_depth to the outputs the caller supplied.
 */
#include "render/pgxp_render_stats.h"

#include "render/gl_depth_epoch.h"

void pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
    if (depth_tris) *depth_tris = gl_depth.tested;
    if (depth_clears) *depth_clears = gl_depth.clears;
    if (seam_tris) *seam_tris = 0;
}

void pgxp_depth_clear_reasons(uint64_t* config, uint64_t* area, uint64_t* fill, uint64_t* threshold,
                              uint64_t* present) {
    // out and reasons are parallel arrays in parameter order; reordering just one would report
    // counts under the wrong reason.
    uint64_t* const out[5] = {config, area, fill, threshold, present};
    const int reasons[5] = {DEPTH_SET_PGXP, DEPTH_AREA, DEPTH_FILL, DEPTH_JUMP, DEPTH_PRESENT};
    for (int i = 0; i < 5; ++i)
        if (out[i]) *out[i] = gl_depth.clears_by[reasons[i]];
}
