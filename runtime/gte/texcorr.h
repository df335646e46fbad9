// Texture-correction grid: for every integer screen position (-1024..1023 on both axes) up to two
// camera-space vertices that RTPS/RTPT projected there in the last frames, with the projection
// distance used, for perspective texturing and the frame-generation camera.
#pragma once
#include <cstdint>

#include "runtime/gte/gte_regs.h"

// What the lookup returns per vertex (24 bytes).
struct TexcorrVertex {
    uint32_t hash, site;
    int32_t cx, cy, cz, h;
};

bool texcorr_grid_enabled();          // whether the grid exists
void texcorr_grid_enable(bool on);    // allocates or frees the grid and its pool
// The alive vertices (0..2) kept for the screen position of word; out holds two.
int32_t texcorr_grid_lookup_vertices(uint32_t word, TexcorrVertex* out);
// One projected vertex: model vertex n (0..2) of the working registers landed on screen_word.
void texcorr_record_vertex(const GteRegs& regs, uint32_t screen_word, uint32_t site, int vertex);

// The GPU's view of a kept vertex: camera-space position, and the call site of the GTE command
// that produced it (batch), which ties the vertices of one command together.
struct TexcorrRecord {
    float x, y, z;
    uint32_t batch;
    int32_t vertex;   // projection distance h
    uint32_t key;     // the vertex's identity across frames (its hash)
};
int32_t texcorr_grid_lookup(uint32_t word, TexcorrRecord* out);

// Tests install a fake grid lookup here; null (power-on) answers from the grid.
struct TexcorrSeamAnswers {
    int32_t (*lookup)(uint32_t word, TexcorrRecord* out);
};
extern TexcorrSeamAnswers texcorr_seam;
void texcorr_seam_reset();
void texcorr_reset();   // power-on: the grid freed, sequence restarted
