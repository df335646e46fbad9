// Geometry-correction cache: for every integer screen position (-1024..1023 on both axes) the
// precise 16.16 position of the last vertex RTPS projected there, for packet vertices that have
// no usable memory record. Also the render-pass undo scope that restores it after an extra pass.
#pragma once
#include <cstdint>

// One cache cell (16 bytes).
struct GeometryCacheCell {
    int32_t x16, y16;
    uint32_t generation;
    uint32_t ambiguous;   // two different precise positions met here within one generation
};
static_assert(sizeof(GeometryCacheCell) == 16, "cache cell layout");

void geometry_correction_enable(bool on);   // resets the counters, new generation, re-decides the engine
bool geometry_correction_enabled();
void geometry_correction_counters(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                  uint32_t* miss_ambiguous);
uint32_t geometry_correction_hits();
uint32_t geometry_cache_generation();
void geometry_cache_set_generation(uint32_t g);   // test hook (reaching the wrap)

// Lookup of a packed screen word: true with the cell's precise position.
bool geometry_cache_lookup(uint32_t screen_word, int32_t* x16, int32_t* y16);
bool geometry_cache_peek(uint32_t screen_word, int32_t* x16, int32_t* y16);   // without counting
// RTPS/RTPT result: the integer screen word SXY2 and its 16.16 position.
void geometry_cache_record(uint32_t screen_word, int64_t x64, int64_t y64);

void geometry_correction_suspend();
void geometry_correction_resume();
bool geometry_correction_suspended();
// Drops every precision record and cached position (after a state load).
void geometry_invalidate_all();

// Undo scope around an extra render pass (also opens the precision records' scope).
void geometry_pass_begin();
void geometry_pass_end();

// Re-decides whether the precision engine runs: while geometry correction, perspective
// texturing, precise NCLIP or projection correction wants it.
void pgxp_update_enable();

void geometry_correction_reset();   // power-on: off, generation 1, no scope open
