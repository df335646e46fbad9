// Texture-correction grid: camera-space vertices by integer screen position, for perspective
// texturing. Not built yet: the grid never exists.
#pragma once
#include <cstdint>

#include "runtime/gte/gte_regs.h"

bool texcorr_grid_enabled();   // whether the grid exists
// One projected vertex: model vertex n (0..2) of the working registers landed on screen_word.
void texcorr_record_vertex(const GteRegs& regs, uint32_t screen_word, uint32_t site, int vertex);
