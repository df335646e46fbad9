// Texture-correction grid: absent.
#include "runtime/gte/texcorr.h"

bool texcorr_grid_enabled() { return false; }

void texcorr_record_vertex(const GteRegs&, uint32_t, uint32_t, int) {}
