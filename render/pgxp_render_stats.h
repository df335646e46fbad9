// The OpenGL backend's PGXP depth counters for the debug commands.
#pragma once
#include <cstdint>

// Triangles drawn with the depth test, depth-buffer clears, and seam triangles (not counted
// by this backend: 0). Any output may be null.
void pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
// Depth-buffer clears by reason: the setting switched on, the draw area moved, a fill, a depth
// jump past the threshold, a present. Any output may be null.
void pgxp_depth_clear_reasons(uint64_t* config, uint64_t* area, uint64_t* fill, uint64_t* threshold,
                              uint64_t* present);
