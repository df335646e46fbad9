// NOT YET BUILT: presentation, the present thread, dynamic resolution, native widescreen, render
// passes, texture banks and the CPU/GL coherence code are later pieces of the renderer. Until
// they land: dynamic resolution is never requested, no present slot or render pass exists, the
// widescreen queue is empty, pending CPU writes are dropped at a flush (nothing on the GL side
// reads them yet), the CPU image is already current, and there is nothing to release.
#include "render/gl_seams.h"

#include "render/gl_cpu_writes.h"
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
bool render_pass_rect(int32_t*, int32_t*, int32_t*, int32_t*) {
    seam_note("render_pass_rect");
    return false;
}
void gl_flush_wide_queue() { seam_note("gl_flush_wide_queue"); }
void gl_flush_cpu_vram_writes() {
    seam_note("gl_flush_cpu_vram_writes");
    gl_cpu_writes_clear();
}
void gl_ensure_cpu_vram() { seam_note("gl_ensure_cpu_vram"); }
void present_release_gl_objects() { seam_note("present_release_gl_objects"); }
void release_texture_banks() { seam_note("release_texture_banks"); }
