// What the GPU asks of precision geometry when it draws: whether geometry correction is on and
// whether a precise position exists for a vertex word. Not built yet: correction is off and no
// vertex has a precise position.
#pragma once
#include <cstdint>

bool geometry_correction_enabled();
// 2 when a precise position exists for the vertex word read from address (decoded x, y given).
int32_t pgxp_vertex_available(uint32_t address, uint32_t word, int32_t x, int32_t y);
void pgxp_count_rect(int32_t bypassed);   // a textured quad drawn as triangles (1) or as a rectangle (0)
