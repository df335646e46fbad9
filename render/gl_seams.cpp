// NOT YET BUILT: presentation's present thread and dynamic resolution are later pieces of the
// renderer. Until they land dynamic resolution is never requested and no present slot exists.
#include "render/gl_seams.h"

#include "runtime/core/seam_log.h"

bool present_dynres_requested() {
    seam_note("present_dynres_requested");
    return false;
}
bool present_dynres_build_steps() {
    seam_note("present_dynres_build_steps");
    return false;
}
void present_reset_hires_windows() { seam_note("present_reset_hires_windows"); }
GlPresentSlot* present_producer_slot() {
    seam_note("present_producer_slot");
    return nullptr;
}

// NOT YET BUILT: the render thread (threaded mode is never on: every sync runs the call on the
// calling thread and the ring takes nothing unless a test says so), the full stencil rebuild of
// the wide surfaces, presentation's high-resolution windows (none exist unless a test lists
// some) and present thread (not running), and the post-processing runner (no preset is loaded, none reads the mask).
GlRingSeam gl_ring_seam = {false, true, 0};

void gl_sync(const char* reason) { seam_note(reason); }
bool gl_seam_on_render_thread = false;
bool gl_on_render_thread() { return gl_seam_on_render_thread; }
bool gl_ring_queuing() { return gl_ring_seam.queuing; }
bool gl_ring_put_fbo_peek(int32_t, int32_t, int32_t, int32_t, uint16_t*) {
    seam_note("ring_fbo_peek");
    if (!gl_ring_seam.accept) return false;
    gl_ring_seam.records++;
    return true;
}
bool gl_hd_upload_bracket_open() { return false; }
void gl_render_thread_reevaluate() { seam_note("gl_render_thread_reevaluate"); }
void gl_wide_stencil_rebuild() { seam_note("gl_wide_stencil_rebuild"); }
GlHiresWindowSeam gl_hires_window_seam{};
bool present_window_surfaces() { return gl_hires_window_seam.count > 0; }
int hires_window_tiles(HiresWindow* out) {
    const int n = gl_hires_window_seam.count < 0 ? 0 : gl_hires_window_seam.count > 4 ? 4 : gl_hires_window_seam.count;
    for (int k = 0; k < n; k++) out[k] = gl_hires_window_seam.windows[k];
    return n;
}
uint64_t hires_window_grow_count() { return 0; }
void present_wide_tiles(GLuint, int) {}
void gl_clear_window_surfaces(int, int, int, int, float, float, float) {}
void gl_copy_window_surfaces(int, int, int, int, int, int) {}
void gl_stamp_window_surfaces(const VramRect*, int) {}
bool present_thread_running() { return false; }
bool post_preset_reads_mask(int) { return false; }
