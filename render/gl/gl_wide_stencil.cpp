/*
 * Collects changed areas as one bounding rectangle per surface and later rebuilds the stencil
 * there. Adding only clips and merges in 1x pixels. A flush scales the rectangle by the internal
 * scale and hands it to the copy routine, which also accepts other framebuffers. That routine
 * copies colour to a scratch texture tile by tile and draws it back into the stencil alone.
 */
#include "render/gl/gl_wide_stencil.h"

#include <algorithm>

#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"

namespace {

constexpr int kTile = 2048;

// A zeroed rectangle counts as empty, so GlStencilRect{} means nothing is pending.
bool rect_empty(const GlStencilRect& r) { return r.x0 >= r.x1 || r.y0 >= r.y1; }

void stamp(int surface, int x0, int x1, int y0, int y1) {
    GlRendererState& s = gl_state;
    // The counters rise even when GL isn't ready or the surface has no framebuffer.
    s.stamps_made++;
    s.stamped_area += uint64_t(x1 - x0) * uint64_t(y1 - y0);
    const GLuint fbo = s.wide_slots[surface].fbo;
    if (!s.gl_ready || fbo == 0) return;
    const int k = s.internal_scale;
    gl_copy_stencil_scratch(fbo, s.wide_width * k, 512 * k, x0 * k, y0 * k, (x1 - x0) * k, (y1 - y0) * k);
}

}  // namespace

void gl_wide_stencil_pending_add(int surface, int x0, int y0, int x1, int y1) {
    if (surface < 0 || surface > 3) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, int(gl_state.wide_width));
    y1 = std::min(y1, 512);
    if (x0 >= x1 || y0 >= y1) return;
    GlStencilRect& p = gl_state.wide_pending[surface];
    // An empty rectangle is replaced, not merged: a union with zeros would stretch the new one to
    // the origin.
    if (rect_empty(p)) {
        p = GlStencilRect{x0, x1, y0, y1};
        return;
    }
    p.x0 = std::min(p.x0, x0);
    p.x1 = std::max(p.x1, x1);
    p.y0 = std::min(p.y0, y0);
    p.y1 = std::max(p.y1, y1);
}

void gl_wide_stencil_flush(int surface, int split) {
    if (surface < 0 || surface > 3) return;
    GlRendererState& s = gl_state;
    GlStencilRect& p = s.wide_pending[surface];
    if (rect_empty(p)) return;
    const int w = s.wide_width, m = s.wide_margin;
    // Splits only if a centre band exists between the margins; otherwise the whole rectangle is
    // stamped.
    if (split && m > 0 && w - m > m) {
        // With width 640, margin 64 and x 20 to 300 pending, this stamps 20 to 64, the right
        // margin is untouched, and 64 to 300 stays pending.
        if (p.x0 < m) stamp(surface, p.x0, std::min(p.x1, m), p.y0, p.y1);
        if (p.x1 > w - m) stamp(surface, std::max(p.x0, w - m), p.x1, p.y0, p.y1);
        if (p.x0 < w - m && p.x1 > m) {
            p.x0 = std::max(p.x0, m);
            p.x1 = std::min(p.x1, w - m);
            s.centre_kept++;
        } else {
            p = GlStencilRect{};
        }
        return;
    }
    stamp(surface, p.x0, p.x1, p.y0, p.y1);
    p = GlStencilRect{};
}

void gl_copy_stencil_scratch(GLuint fbo, int fb_w, int fb_h, int x, int y, int w, int h) {
    if (x < 0) {
        // Clipping keeps the far edge in place: x -10 with width 50 becomes x 0 with width 40.
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, fb_w - x);
    h = std::min(h, fb_h - y);
    if (w <= 0 || h <= 0) return;
    GlRendererState& s = gl_state;
    GlScratch& sc = s.stencil_scratch;
    if (!gl_ensure_scratch_texture(&sc.texture, &sc.width, &sc.height, std::min(w, kTile),
                                   std::min(h, kTile), "copy/stencil scratch", &sc.reported))
        return;
    if (sc.fbo == 0) {
        gl_fn.GenFramebuffers(1, &sc.fbo);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, sc.fbo);
        gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sc.texture, 0);
    }
    gl_fn.UseProgram(s.mask_tile_program);
    gl_fn.Uniform1i(s.u.mask_src, 0);
    gl_fn.BindVertexArray(s.empty_vao);
    for (int ty = y; ty < y + h; ty += kTile) {
        // The last tile takes the remainder: a height of 5000 runs as 2048, 2048 and 904.
        const int th = std::min(kTile, y + h - ty);
        for (int tx = x; tx < x + w; tx += kTile) {
            const int tw = std::min(kTile, x + w - tx);
            // The shader reads a copy because sampling a texture while drawing into it is
            // undefined in GL.
            gl_blit_framebuffer(fbo, sc.fbo, tx, ty, 0, 0, tw, th, GL_COLOR_BUFFER_BIT);
            gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, fb_w, fb_h);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, tw, th);
            glDisable(GL_BLEND);
            glEnable(GL_STENCIL_TEST);
            // Limits both the clear and the draw to bit 0, while the scissor limits them to this
            // tile.
            glStencilMask(1);
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
            // Each fragment that survives the shader writes 1; the rest keep the 0 from the clear.
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            gl_fn.UseProgram(s.mask_tile_program);
            gl_fn.BindVertexArray(s.empty_vao);
            gl_fn.ActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, sc.texture);
            // The tile sits at 0, 0 in the scratch, so the shader needs its position in the
            // framebuffer.
            gl_fn.Uniform2i(s.u.mask_off, tx, ty);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }
    // Must come before the program is unbound. Blending stays off, and program, vertex array and
    // framebuffer end at 0, so callers bind their own again.
    gl_fn.Uniform2i(s.u.mask_off, 0, 0);
    glStencilMask(0xFF);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
}
