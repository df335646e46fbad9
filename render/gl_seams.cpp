// NOT YET BUILT: presentation, the present thread, dynamic resolution, native widescreen and
// render passes are later pieces of the renderer. Until they land: dynamic resolution is never
// requested, no present slot or render pass exists and the widescreen queue is empty.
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
bool render_pass_rect(int32_t*, int32_t*, int32_t*, int32_t*) {
    seam_note("render_pass_rect");
    return false;
}
void gl_flush_wide_queue() { seam_note("gl_flush_wide_queue"); }

// NOT YET BUILT: native widescreen (class 0,
// no wide step, no wide stencil to rebuild), render passes (none active, nothing refused), the
// renderer diagnostics rings (only the last coherence event is kept), the 24-bit display switch,
// presentation's windows and present thread (nothing to do, not running),
// and the post-processing runner (no preset is loaded, none reads the mask).
int render_pass_refused(const char*, int, int, int, int) { return 0; }
bool render_pass_active() { return false; }
GlLastCoherenceEvent gl_last_coherence_event = {nullptr, 0, 0, 0, 0};
void coherence_event(const char* kind, int x0, int y0, int x1, int y1) {
    gl_last_coherence_event = GlLastCoherenceEvent{kind, x0, y0, x1, y1};
}
void batch_diag_textured_draw() {}
void gl_wide_stencil_rebuild() { seam_note("gl_wide_stencil_rebuild"); }
void gl_wide_stencil_flush_due() {}
int gl_native_wide_class(int, const float*, const float*) { return 0; }
void gl_native_wide_step(int) {}
bool present_window_surfaces() { return false; }
void gl_clear_window_surfaces(int, int, int, int, float, float, float) {}
void gl_copy_window_surfaces(int, int, int, int, int, int) {}
void gl_stamp_window_surfaces(const VramRect*, int) {}
bool post_preset_reads_mask(int) { return false; }
