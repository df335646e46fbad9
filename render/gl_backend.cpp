// The OpenGL backend's instances of the backend table. The direct instance has its own slots for
// the VRAM image, the scale and the texture filter, and brings the CPU image up to date before
// the display and read-back slots run the software backend's operations on it.
// NOT YET BUILT: the GL drawing, state and widescreen slots and the threaded instance. Until they
// land those slots run the software rasterizer on the shared CPU image (so VRAM stays right), the
// render thread never starts, closing a frame does nothing and the display-aspect queries keep
// their plain answers.
#include "render/gl_backend.h"

#include "render/gl_seams.h"
#include "render/gl_state.h"
#include "runtime/core/seam_log.h"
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
    RenderBackendOps ops = soft_backend_ops;   // the slots not built yet (see above)
    ops.name = "opengl";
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
    ops.hd_texture_event = nullptr;
    ops.hd_upload = nullptr;
    return ops;
}

}  // namespace

const RenderBackendOps* gl_backend_ops() {
    static const RenderBackendOps direct = build_direct();
    return &direct;
}

bool gl_context_exists() { return gl_state.gl_context != nullptr; }

bool gl_render_thread_on() {
    seam_note("gl_render_thread_on");
    return false;
}
bool gl_start_render_thread(int) {
    seam_note("gl_start_render_thread");
    return false;
}
void gl_end_frame() { seam_note("gl_end_frame"); }
void gl_set_swap_interval(int) { seam_note("gl_set_swap_interval"); }
int set_display_aspect(int w, int h) {
    seam_note("set_display_aspect");
    return w > 0 && h > 0 ? w : 4;
}
int gl_clamp_aspect_to_gpu_limit(int, int*, int*) {
    seam_note("gl_clamp_aspect_to_gpu_limit");
    return 0;
}
