// NOT YET BUILT: the OpenGL renderer has no instance yet, so gl_backend_ops answers null and
// selecting OpenGL falls back to software as for any backend without an instance. No context
// exists, the render thread never starts and closing a frame does nothing.
#include "render/gl_backend.h"

const RenderBackendOps* gl_backend_ops() { return nullptr; }
bool gl_context_exists() { return false; }
bool gl_render_thread_on() { return false; }
bool gl_start_render_thread(int) { return false; }
void gl_end_frame() {}
void gl_set_swap_interval(int) {}
int set_display_aspect(int w, int h) { return w > 0 && h > 0 ? w : 4; }
int gl_clamp_aspect_to_gpu_limit(int, int*, int*) { return 0; }
