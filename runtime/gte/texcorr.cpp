// NOT YET BUILT: the texture-correction grid is absent; its answers come from texcorr_seam
// (no grid, no records) and GTE vertices are not recorded.
#include "runtime/gte/texcorr.h"

TexcorrSeamAnswers texcorr_seam = {false, nullptr};
void texcorr_seam_reset() { texcorr_seam = TexcorrSeamAnswers{false, nullptr}; }

bool texcorr_grid_enabled() { return texcorr_seam.grid; }
void texcorr_grid_enable(bool on) { texcorr_seam.grid = on; }
int32_t texcorr_grid_lookup(uint32_t word, TexcorrRecord* out) {
    return texcorr_seam.lookup ? texcorr_seam.lookup(word, out) : 0;
}

void texcorr_record_vertex(const GteRegs&, uint32_t, uint32_t, int) {}
