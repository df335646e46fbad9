/*
 * Turns renderer backend calls into text such as "fill(0,0,16,16,0)" in one global log, so that
 * GPU tests can compare drawing as plain strings. The d_ functions fill the slots of
 * backend_double_ops, and most of them just pass their arguments to rec. Installing points
 * g_render_ops at that table; gpu_test_power_on does this after resetting the GPU modules, and
 * gp0_words then feeds in command words. The log is shared by the whole process, so a test must
 * start from a cleared one.
 */
#include "backend_double.h"

#include <cmath>
#include <cstdio>

#include "runtime/gpu/renderer_hooks.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/vram_dirty.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/texcorr.h"
#include "runtime/gte/widescreen_engine.h"

BackendDouble backend_double;

namespace {

// Arguments widen to long long so that signed coordinates and unsigned 32-bit words both keep
// their value: -1 prints as -1 and 0xFFFFFFFF as 4294967295. An empty list still prints the
// brackets, as in "init()".
void rec(const char* name, std::initializer_list<long long> args) {
    std::string s = name;
    s += '(';
    bool first = true;
    for (long long a : args) {
        if (!first) s += ',';
        s += std::to_string(a);
        first = false;
    }
    s += ')';
    backend_double.calls.push_back(s);
}

// Keeps the caller's pointer, not a copy; d_vram_read goes through it, so the image has to outlive
// its use here.
void d_init(uint16_t* vram) {
    backend_double.vram = vram;
    rec("init", {});
}
// The requested scale is echoed as accepted, but d_get_scale keeps answering 1 and logs nothing.
int d_set_scale(int s) { rec("set_scale", {s}); return s; }
int d_get_scale() { return 1; }
int d_texture_filter(int m) { rec("texture_filter", {m}); return m; }
int d_get_texture_filter() { return 0; }
void d_set_blend(int s, int m) { rec("set_blend", {s, m}); }
void d_set_mask_bits(int s, int c) { rec("set_mask_bits", {s, c}); }
void d_set_texture_window(uint32_t w) { rec("set_texture_window", {w}); }
void d_set_modulation_color(int r, int g, int b, int a) { rec("set_modulation_color", {r, g, b, a}); }
// Precise values: the positions in 16.16 only when valid; depths in thousandths.
void d_set_precise_xy(int v, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // With the flag clear the positions are left out, so a test can expect "set_precise_xy(0)"
    // whatever stale values came along.
    if (v) rec("set_precise_xy", {v, x0, y0, x1, y1, x2, y2});
    else rec("set_precise_xy", {v});
}
void d_set_precise_depth(int v, float z0, float z1, float z2) {
    // The log holds integers only, so a depth of 0.25 is written as 250, rounded to the nearest.
    if (v) rec("set_precise_depth", {v, std::lround(z0 * 1000), std::lround(z1 * 1000), std::lround(z2 * 1000)});
    else rec("set_precise_depth", {v});
}
void d_set_dither(int on) { rec("set_dither", {on}); }
void d_fill(int x, int y, int w, int h, uint16_t c) { rec("fill", {x, y, w, h, c}); }
void d_copy(int sx, int sy, int dx, int dy, int w, int h) { rec("copy", {sx, sy, dx, dy, w, h}); }
void d_tri_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    rec("triangle_flat", {x0, y0, x1, y1, x2, y2, c});
}
void d_tri_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    rec("triangle_gouraud", {x0, y0, c0, x1, y1, c1, x2, y2, c2});
}
void d_tri_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                    int u2, int v2, int cx, int cy, int page) {
    rec("triangle_textured", {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page});
}
void d_tri_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                            int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                            int cx, int cy, int page, int raw) {
    rec("triangle_textured_gouraud",
        {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw});
}
void d_rect_flat(int x, int y, int w, int h, uint16_t c) { rec("rect_flat", {x, y, w, h, c}); }
void d_rect_textured(int x, int y, int w, int h, int u, int v, int cx, int cy, int page) {
    rec("rect_textured", {x, y, w, h, u, v, cx, cy, page});
}
void d_rect_textured_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                        int page) {
    rec("rect_textured_ex", {x, y, w, h, u0, v0, u1, v1, cx, cy, page});
}
void d_line_flat(int x0, int y0, int x1, int y1, uint16_t c) { rec("line_flat", {x0, y0, x1, y1, c}); }
void d_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    rec("line_gouraud", {x0, y0, c0, x1, y1, c1});
}
int d_render_display(uint32_t*, int, int, int, int, int) { return 0; }
void d_poke(int x, int y, uint16_t p) { rec("poke", {x, y, p}); }
// Coordinates wrap at the edges of the 1024 x 512 image: x 1025 reads column 1 and y 512 reads row
// 0. The pointer is null until init has bound an image.
uint16_t d_vram_read(int x, int y) { return backend_double.vram[(y & 0x1FF) * 1024 + (x & 0x3FF)]; }
void d_upload(int x, int y, int w, int h, const uint16_t* px) {
    // The pixels are copied as w * h packed values with no row gap, and the next upload replaces
    // them.
    backend_double.last_upload.assign(px, px + size_t(w) * size_t(h));
    rec("upload", {x, y, w, h});
}
void d_transfer_out(int, int, int, int, uint16_t*) {}
void d_set_draw_area(int x1, int y1, int x2, int y2) { rec("set_draw_area", {x1, y1, x2, y2}); }
// Reports (0,0)-(0,0) whatever d_set_draw_area was given; a test that depends on clipping puts its
// own function in this slot.
void d_get_draw_area(int* x1, int* y1, int* x2, int* y2) { *x1 = *y1 = *x2 = *y2 = 0; }
void d_set_draw_offset(int x, int y) { rec("set_draw_offset", {x, y}); }
void d_wide_clear_margins(int x, int y, int rows, uint16_t c, int sides) {
    rec("wide_clear_margins", {x, y, rows, c, sides});
}
void d_wide_fill(int x, int y, int rows, uint16_t c) { rec("wide_fill", {x, y, rows, c}); }
void d_hd_upload(int begin) { rec("hd_upload", {begin}); }

}  // namespace

// The list is positional and must follow the field order of RenderBackendOps. Functions with the
// same signature, such as d_fill and d_rect_flat, could trade places without a compile error.
const RenderBackendOps backend_double_ops = {
    "double", d_init, d_set_scale, d_get_scale, d_texture_filter, d_get_texture_filter,
    d_set_blend, d_set_mask_bits, d_set_texture_window, d_set_modulation_color, d_set_precise_xy,
    d_set_precise_depth, d_set_dither, d_fill, d_copy, d_tri_flat, d_tri_gouraud, d_tri_textured,
    d_tri_textured_gouraud, d_rect_flat, d_rect_textured, d_rect_textured_ex, d_line_flat,
    d_line_gouraud, d_render_display, d_render_display, d_poke, d_vram_read, d_upload,
    d_transfer_out, d_set_draw_area, d_get_draw_area, d_set_draw_offset,
    nullptr, nullptr, nullptr, nullptr, d_wide_fill, d_wide_clear_margins, nullptr, nullptr,
    nullptr, nullptr, d_hd_upload,
};

void backend_double_install() {
    g_render_ops = &backend_double_ops;
    g_render_type = 0;
    // Only the log and the kept pixels are dropped; an image bound earlier stays bound.
    backend_double.calls.clear();
    backend_double.last_upload.clear();
}

std::vector<std::string> backend_double_draws() {
    std::vector<std::string> out;
    // Matching at position 0 alone drops names that begin with the prefix and keeps the other
    // calls in order.
    for (const std::string& c : backend_double.calls)
        if (c.rfind("set_precise_", 0) != 0) out.push_back(c);
    return out;
}

void gpu_test_power_on() {
    renderer_backend_reset();
    gpu_state_power_on();
    gpu_vram_dirty_reset();
    gpu_ports_reset();
    gpu_vblank_reset();
    gpu_state_blob_reset();
    gpu_diag_reset();
    ws_reset();
    pgxp_seam_reset();
    texcorr_seam_reset();
    gl_seam_reset();
    gpu_analysis_power_on();
    irq_reset();
    // Installed after the resets and before gpu_reset, so that backend calls made by the GPU reset
    // land in the double; the clear below then removes them from the log.
    backend_double_install();
    gpu_reset(1);
    backend_double.calls.clear();
}

void gp0_words(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
        // Set again ahead of each word, so every write is preceded by the same source address.
        gpu_set_next_source_addr(0x1F801810);
        gpu_gp0_write(w);
    }
}
