// Texture-correction grid: camera-space vertices by integer screen position, for perspective
// texturing and the frame-generation camera. Not built yet: the grid never exists.
#pragma once
#include <cstdint>

#include "runtime/gte/gte_regs.h"

bool texcorr_grid_enabled();   // whether the grid exists
void texcorr_grid_enable(bool on);   // allocates or frees the grid

// One camera-space vertex kept for a screen position, with the GTE command that produced it
// (batch) and its place in that command (vertex 0..2).
struct TexcorrRecord {
    float x, y, z;
    uint32_t batch;
    int32_t vertex;
};
// The records (none, one or two) kept for the screen position of a vertex word; out holds two.
int32_t texcorr_grid_lookup(uint32_t word, TexcorrRecord* out);

// Not built yet: the grid's answers come from this record (no grid, nothing found); nothing in
// the program changes it, tests set it.
struct TexcorrSeamAnswers {
    bool grid;
    int32_t (*lookup)(uint32_t word, TexcorrRecord* out);
};
extern TexcorrSeamAnswers texcorr_seam;
void texcorr_seam_reset();
// One projected vertex: model vertex n (0..2) of the working registers landed on screen_word.
void texcorr_record_vertex(const GteRegs& regs, uint32_t screen_word, uint32_t site, int vertex);
