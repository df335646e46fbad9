/*
 * Brings the mask-bit stencils up to date in one of two ways, chosen by the internal scale. A
 * file-local flag tells whether the last rebuild still holds, and marking it stale makes the next
 * call do its work. Above 1x the pending rectangles are flushed slot by slot; otherwise whole
 * surfaces are redone and the rectangles emptied.
 */
#include "render/gl/gl_stencil_rebuild.h"

#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_wide_queue.h"
#include "render/gl/gl_wide_stencil.h"

namespace {

bool current = false;

bool pending(const GlStencilRect& r) { return r.x0 < r.x1 && r.y0 < r.y1; }

}  // namespace

void gl_stencil_from_mask(GLuint framebuffer, int width, int height) {
    if (framebuffer == 0 || width <= 0 || height <= 0) return;
    gl_copy_stencil_scratch(framebuffer, width, height, 0, 0, width, height);
}

void gl_wide_stencil_mark_stale() { current = false; }
bool gl_wide_stencils_current() { return current; }

void gl_wide_stencil_rebuild() {
    GlRendererState& s = gl_state;
    if (!s.gl_ready || s.hr_fbo == 0) return;
    bool any = false;
    for (int i = 0; i < 4; i++) any = any || (s.wide_slots[i].fbo != 0 && pending(s.wide_pending[i]));
    // Pending rectangles are tracked apart from the flag, so one on a live slot forces the work
    // even while the flag is set.
    if (current && !any) return;
    gl_flush_wide_queue();
    const int Ww = s.wide_width;
    if (s.internal_scale > 1) {
        // Above 1x only what was drawn since the last rebuild is stamped; the 4:3 band stays
        // pending when the present copies it from VRAM anyway.
        const bool full = gl_wide_stencil_full();
        const int skip_centre = gl_wide_fast_band_only() && !full ? 1 : 0;
        for (int i = 0; i < 4; i++) {
            if (s.wide_slots[i].fbo == 0) continue;
            // Widening the rectangle to the whole surface makes the flush below cover everything.
            if (full && Ww > 0) s.wide_pending[i] = GlStencilRect{0, Ww, 0, 512};
            gl_wide_stencil_flush(i, skip_centre);
        }
    } else {
        const int V = s.surface_scale > 0 ? s.surface_scale : 1;
        gl_stencil_from_mask(s.hr_fbo, 1024 * V, 512 * V);
        for (int i = 0; i < 4; i++) {
            const GlWideSlot& w = s.wide_slots[i];
            if (w.fbo != 0 && Ww > 0) gl_stencil_from_mask(w.fbo, Ww * w.scale, 512 * w.scale);
            s.wide_pending[i] = GlStencilRect{};
        }
    }
    current = true;
}
