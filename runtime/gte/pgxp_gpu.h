// What the GPU asks of precision geometry when it draws: whether geometry correction is on and
// whether a precise position exists for a vertex word. Not built yet: correction is off and no
// vertex has a precise position.
#pragma once
#include <cstdint>

bool geometry_correction_enabled();
// 2 when a precise position exists for the vertex word read from address (decoded x, y given).
int32_t pgxp_vertex_available(uint32_t address, uint32_t word, int32_t x, int32_t y);
void pgxp_count_rect(int32_t bypassed);   // a textured quad drawn as triangles (1) or as a rectangle (0)

// The GPU's correction switches turn precision tracking and float-projection recording on and
// off through these. Not built yet: the engine stays off; the last request is only remembered.
void pgxp_enable(int32_t on);
int32_t pgxp_enable_requested();             // the last pgxp_enable value (0 at start)
void pgxp_set_float_projection(int32_t on);
int32_t pgxp_float_projection_requested();   // the last pgxp_set_float_projection value
