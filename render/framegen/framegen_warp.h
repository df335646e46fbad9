// Frame generation vertex warp: moves the triangles of the target list to where the solved camera
// (or their own motion) puts them at a fraction of the way from the source frame to the target.
#pragma once
#include <cstdint>

#include "render/framegen/framegen_solve.h"

// Screen position of every vertex (record i, vertex k at 3i+k) at fraction a (0 = source frame,
// 1 = target frame as recorded). Writes the state's clamped and guessed counts; margins, when
// given, receive per view the band left uncovered at each edge (left, top, right, bottom).
// through_geometry, when given, is set to whether the camera came so close to a vertex that its
// depth had to be raised (a clamped vertex: the in-between camera passes through geometry); it is
// left as it is when the warp keeps the recorded positions without moving anything.
void framegen_build_warp(const FramegenPrimList* list, FramegenSolveState* state,
                         const FramegenVertexPlacement* placements, float a, float* screen_x, float* screen_y,
                         float (*margins)[4], bool* through_geometry = nullptr);

// Interpolated camera of one view at fraction b as p_b = matrix * p + offset (matrix row by row).
// 0 when the state is missing or the view index is out of range.
int framegen_view_transform(const FramegenSolveState* state, int view, float b, float matrix[9], float offset[3]);

// Interpolates flat (keyless) triangles found again in the other list in draw order; the outputs
// hold the list's positions beforehand. Returns the list's record count, 0 when f is outside
// (0, 1) or a list is missing.
uint32_t framegen_lerp_flat_prims(const FramegenPrimList* list, const FramegenPrimList* other, float f,
                                  float* screen_x, float* screen_y, float tolerance);

// One byte per record: 1 for a small flat triangle that moves between the lists.
void framegen_mark_moving_flat_prims(const FramegenPrimList* list, const FramegenPrimList* other, float tolerance,
                                     uint8_t* mask);

// Whether the edge fill screens eight triangles a step (AVX2) rather than four: on by default
// where the CPU has AVX2. Asking for it elsewhere leaves it off; returns the choice now in use.
// The outputs are the same either way; tests compare the two.
bool framegen_warp_wide_screen(bool on);

// Whether the last pass, which adds each vertex's welded motion to its position and widens the
// margins, takes eight vertices a step (AVX2) rather than four: on by default where the CPU has
// AVX2. Asking for it elsewhere leaves it off; returns the choice now in use. The outputs are
// the same either way; tests compare the two.
bool framegen_warp_wide_finish(bool on);
