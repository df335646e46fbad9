// NOT YET BUILT: the OpenGL renderer has no instance yet, so gl_backend_ops answers null and
// selecting OpenGL falls back to software as for any backend without an instance. No context
// exists, the render thread never starts and closing a frame does nothing.
#include "render/gl_backend.h"

#include "runtime/core/seam_log.h"

const RenderBackendOps* gl_backend_ops() {
    seam_note("gl_backend_ops");
    return nullptr;
}
bool gl_context_exists() {
    seam_note("gl_context_exists");
    return false;
}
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
