// Per-primitive preparation between decoding and drawing: the console's size test and
// drawing-area rejection, and the enhancement steps (widescreen adjustment, precise vertices
// and depth). With widescreen off and no precision geometry the enhancement steps leave the
// primitive as the console draws it.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_diag.h"   // the correction switches

int32_t gpu_primitive_span_ok(const int32_t* x, const int32_t* y, int first, int last);  // 1: drop
void gpu_primitive_squash(int32_t* x, int32_t* y, int count);
void gpu_primitive_hud_shift(int32_t* x, int count);
int32_t gpu_primitive_clip_reject(const int32_t* x, const int32_t* y, int count);  // 1: drop
void gpu_polygon_prepare(int i0, int i1, int i2, const int32_t* x, const int32_t* y);
void gpu_polygon_precise_depth(int i0, int i1, int i2);
int32_t gpu_projected_oversize_submit();   // 1: handed to the GL side, do not draw
int32_t gpu_rect_squash(int32_t* x, int32_t* y, int32_t width, int32_t height);  // new width
int32_t gpu_rect_hud_shift(int32_t x, int32_t width);   // x shift
void gpu_rect_widen_full(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
int32_t gpu_native_wide_extra();
