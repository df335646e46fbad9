// NOT YET BUILT: dynamic resolution is a later piece of the renderer. Until it lands it is never
// requested.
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

// NOT YET BUILT: the full stencil rebuild of the wide surfaces, presentation's high-resolution
// windows (none exist unless a test lists some) and the post-processing runner (no preset is
// loaded, none reads the mask).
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
bool post_preset_reads_mask(int) { return false; }
