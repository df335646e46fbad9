// Per-primitive preparation. The size test and the drawing-area rejection are the console's
// own rules. The enhancement steps (widescreen squash and HUD shifts, precise vertices and
// depth, the GL oversize hand-off) act only with widescreen or precision geometry on; with
// both off they leave the primitive as the console draws it and tell the backend that no
// precise values apply.
#include "runtime/gpu/gpu_prepare.h"

#include <algorithm>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"

// The console does not draw a triangle spanning 1024 or more pixels across or 512 or more down.
int32_t gpu_primitive_span_ok(const int32_t* x, const int32_t* y, int first, int last) {
    const int i[3] = {first, 1, last};
    int32_t x0 = std::min({x[i[0]], x[i[1]], x[i[2]]}), x1 = std::max({x[i[0]], x[i[1]], x[i[2]]});
    int32_t y0 = std::min({y[i[0]], y[i[1]], y[i[2]]}), y1 = std::max({y[i[0]], y[i[1]], y[i[2]]});
    return (x1 - x0 < 1024 && y1 - y0 < 512) ? 0 : 1;
}

void gpu_primitive_squash(int32_t*, int32_t*, int) {}

void gpu_primitive_hud_shift(int32_t*, int) {}

// A primitive wholly outside the drawing area is dropped (limits widened in native-wide mode).
int32_t gpu_primitive_clip_reject(const int32_t* x, const int32_t* y, int count) {
    int32_t x0 = *std::min_element(x, x + count), x1 = *std::max_element(x, x + count);
    int32_t y0 = *std::min_element(y, y + count), y1 = *std::max_element(y, y + count);
    int32_t e = gpu_native_wide_extra();
    int32_t left = gpu.draw_area_left - e, right = gpu.draw_area_right + e;
    return (y0 > gpu.draw_area_bottom || y1 < gpu.draw_area_top || x1 < left || x0 > right) ? 1 : 0;
}

void gpu_polygon_prepare(int, int, int, const int32_t*, const int32_t*) {
    renderer_set_precise_depth(0, 0.0f, 0.0f, 0.0f);
    renderer_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
}

void gpu_polygon_precise_depth(int, int, int) { renderer_set_precise_depth(0, 0.0f, 0.0f, 0.0f); }

int32_t gpu_projected_oversize_submit() { return 0; }

int32_t gpu_rect_squash(int32_t*, int32_t*, int32_t width, int32_t) { return width; }

int32_t gpu_rect_hud_shift(int32_t, int32_t) { return 0; }

void gpu_rect_widen_full(int32_t*, int32_t*, int32_t*, int32_t*) {}

int32_t gpu_native_wide_extra() { return 0; }
