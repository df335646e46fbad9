// The OpenGL backend's instances of the backend table. The direct instance draws with GL (see
// gl_direct_ops.h), has its own slots for the VRAM image, the scale and the texture filter, and
// brings the CPU image up to date before the display and read-back slots run the software
// backend's operations on it.
#include "render/gl/gl_backend.h"

#include <algorithm>
#include <numeric>

#include "render/gl/gl_coherence.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/threaded/gl_threaded.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

void direct_init(uint16_t* vram) {
    gl_state.cpu_vram = vram;
    soft_init(vram);
}

int direct_set_scale(int scale) {
    gl_state.requested_scale = scale < 1 ? 1 : scale > 32 ? 32 : scale;
    return soft_set_scale(1);
}

// Before the context exists the scale in force is the one it will be created with, so start-up's
// report and the requested factor agree; afterwards it is the scale the surfaces were made at.
int direct_get_scale() {
    if (gl_state.gl_ready) return gl_state.internal_scale;
    return gl_state.requested_scale > 0 ? gl_state.requested_scale : 1;
}

int direct_texture_filter(int mode) {
    gl_state.texture_filter = mode > 3 || mode < 0 ? 0 : mode;
    return soft_set_texture_filter(gl_state.texture_filter != 0);
}

int direct_get_texture_filter() { return gl_state.texture_filter; }

int direct_render_display(uint32_t* dst, int stride, int x, int y, int w, int h) {
    gl_ensure_cpu_vram();
    return soft_backend_ops.render_display(dst, stride, x, y, w, h);
}

int direct_render_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h) {
    gl_ensure_cpu_vram();
    return soft_backend_ops.render_display_hires(dst, stride, x, y, w, h);
}

uint16_t direct_vram_read(int x, int y) {
    gl_ensure_cpu_vram();
    return soft_backend_ops.vram_read(x, y);
}

void direct_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    gl_ensure_cpu_vram();
    soft_backend_ops.vram_transfer_out(x, y, w, h, dst);
}

RenderBackendOps build_direct() {
    RenderBackendOps ops = soft_backend_ops;
    ops.name = "opengl";
    gl_fill_direct_slots(&ops);
    ops.init = direct_init;
    ops.set_scale = direct_set_scale;
    ops.get_scale = direct_get_scale;
    ops.texture_filter = direct_texture_filter;
    ops.get_texture_filter = direct_get_texture_filter;
    ops.render_display = direct_render_display;
    ops.render_display_hires = direct_render_display_hires;
    ops.vram_read = direct_vram_read;
    ops.vram_transfer_out = direct_vram_transfer_out;
    ops.get_draw_area = soft_get_draw_area;
    ops.set_wide_mode = gl_set_wide_mode;
    ops.set_wide_display = gl_set_wide_display;
    ops.add_wide_surface = gl_add_wide_surface;
    ops.wide_reset = gl_wide_reset;
    ops.wide_fill = gl_wide_fill;
    ops.wide_clear_margins = gl_wide_clear_margins;
    ops.render_wide_display = gl_render_wide_display;
    ops.wide_dump_full = gl_wide_dump_full;
    ops.hd_texture_event = nullptr;
    ops.hd_upload = nullptr;
    return ops;
}

}  // namespace

const RenderBackendOps* gl_direct_backend_ops() {
    static const RenderBackendOps direct = build_direct();
    return &direct;
}

const RenderBackendOps* gl_backend_ops() {
    return gl_render_thread_on() ? gl_threaded_backend_ops() : gl_direct_backend_ops();
}

bool gl_context_exists() { return gl_state.gl_context != nullptr; }

int gl_clamp_aspect_to_gpu_limit(int a, int* w, int* h) {
    const GlRendererState& s = gl_state;
    if (s.gpu_max_dim <= 0 || !s.gl_ready) return 0;
    const int64_t scale = std::max({int64_t(s.internal_scale), int64_t(s.dynres_levels), int64_t(1)});
    const int64_t f = scale * 512 > s.gpu_max_dim ? 1 : std::max(int64_t(s.gpu_max_dim) / scale, int64_t(1));
    if (a <= 0 || w == nullptr || h == nullptr) return 0;
    const int64_t W = *w, H = *h;
    int64_t wide = a;
    if (W > 0 && H > 0 && 3 * W > 4 * H) {
        const int64_t num = (3 * W - 4 * H) * a + 4 * H, den = 8 * H;
        wide = a + 2 * (num / den);
    }
    if (wide <= f) return 0;
    if (f - 1 <= a) {
        *w = 4;
        *h = 3;
        return 1;
    }
    const int64_t nw = 4 * (f - 1), nh = 3 * int64_t(a), g = std::gcd(nw, nh);
    *w = int(nw / g);
    *h = int(nh / g);
    return 1;
}
