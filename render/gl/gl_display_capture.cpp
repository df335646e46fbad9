/*
 * Answers a capture request by first settling the display mode, then trying a GL readback, and
 * last drawing from the CPU image through the software renderer. The mode step compares the GPU's
 * 24-bit flag with display24_active and does work only when the two differ, so repeated calls are
 * cheap. It has to run before the readback, because display24_active decides whether GL may be
 * read. Both the readback and the clear of the movie area flush batched drawing first, so that
 * earlier draws are not missed or applied late.
 */
#include "render/gl/gl_display_capture.h"

#include <algorithm>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

bool authority_mode() { return gl_state.hd_texture_mode || gl_state.cpu_auth_dual; }

// The movie area goes back to black with a clear mask and stencil in every GL copy of VRAM.
void clear_movie_area(const VramRect& r) {
    GlRendererState& s = gl_state;
    gl_flush_batches_at(SITE_DISPLAY24);
    gl_flush_wide_queue();
    const int S = s.surface_scale;
    // The rectangle's corners are inclusive, hence the + 1: x0 = 0 and x1 = 319 give a width of
    // 320.
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0 * S, r.y0 * S, w * S, h * S);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    // glClear obeys the stencil write mask, and the drawing paths leave it at 1 or 2, so every bit
    // is opened here.
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_clear_window_surfaces(r.x0, r.y0, w, h, 0.0f, 0.0f, 0.0f);
    if (s.vram_u16_fbo != 0) {
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.vram_u16_fbo);
        glViewport(0, 0, 1024, 512);
        glScissor(r.x0, r.y0, w, h);
        const GLuint zero[4] = {0, 0, 0, 0};
        // This target holds unsigned integers, for which glClear has no defined result; the
        // integer clear call is required.
        glClearBufferuiv(GL_COLOR, 0, zero);
    }
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
    const int x1 = std::min(r.x1, 1023), y1 = std::min(r.y1, 511);
    if (x0 > x1 || y0 > y1) return;
    vram_rect_accumulate(&gl_coh.vram_pack_rect, x0, y0, x1, y1);
    // Nothing here writes the CPU image, so outside the authority modes the cleared area is
    // recorded as GPU-drawn and pending.
    if (!authority_mode()) {
        vram_rect_accumulate(&gl_coh.gpu_drawn_rect, x0, y0, x1, y1);
        gl_coh.gpu_drawn_pending = true;
    }
    gl_mark_vram_tiles(x0, y0, x1, y1, 1);
}

}  // namespace

void gl_track_display24() {
    GlCoherence& c = gl_coh;
    if (!gl_state.gl_ready) return;
    const bool now = gl_on_render_thread() ? false : gpu_display_is_24bit() != 0;
    const bool was = c.display24_active;
    // Only the two transitions do work; entering brings the CPU image up to date before the write
    // records are dropped.
    if (now && !was) {
        gl_ensure_cpu_vram();
        gl_cpu_writes_clear();
        c.display24_rect = VramRect{};
    } else if (!now && was) {
        // The clear comes before the flush below, so pending CPU writes land on top of the black
        // area and are not erased by it.
        if (c.display24_rect.valid) {
            clear_movie_area(c.display24_rect);
            c.display24_rect = VramRect{};
        }
        c.display24_active = false;   // the pending writes now go to GL again
        gl_flush_cpu_vram_writes();
        gpu_display24_reset_extent();
        invalidate_present();
    }
    c.display24_active = now;
}

int gl_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int stride, int64_t capacity, int* out_w,
                          int* out_h) {
    GlRendererState& s = gl_state;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || dst == nullptr || !s.gl_ready || s.gl_context == nullptr) return 0;
    if (x + w > 1024 || y + h > 512) return 0;
    const int S = s.internal_scale;
    const int64_t W = int64_t(w) * S, H = int64_t(h) * S;
    // Capacity counts pixels and stride counts bytes: 320 x 240 at scale 4 needs 1280 x 960 =
    // 1,228,800 pixels and a stride of at least 5120.
    if (capacity < W * H || stride % 4 != 0 || stride < W * 4) return 0;
    gl_flush_untextured_at(SITE_READ_HIRES);
    gl_flush_textured_at(SITE_READ_HIRES);
    gl_flush_cpu_vram_writes();
    GLuint fbo = s.hr_fbo;
    int rx = x;
    if (s.hires_window) {
        gl_flush_wide_queue();
        fbo = 0;
        for (const GlWideSlot& slot : s.wide_slots)
            if (slot.fbo != 0 && slot.vram_x >= 0 && x >= slot.vram_x && x + w <= slot.vram_x + s.wide_width) {
                fbo = slot.fbo;
                rx = x - slot.vram_x;
                break;
            }
    }
    if (fbo == 0) return 0;
    GLint read_fbo = 0, pack_buffer = 0, row_length = 0, alignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // With a pack buffer bound, glReadPixels would take dst as an offset into it, so it is unbound
    // for the read and restored afterwards.
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(rx * S, y * S, GLsizei(W), GLsizei(H), GL_BGRA, GL_UNSIGNED_BYTE, dst);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    const int64_t row_pixels = stride / 4;
    for (int64_t r = 0; r < H; r++) {
        uint32_t* row = dst + r * row_pixels;
        // Alpha is forced to opaque, replacing whatever the framebuffer stored there; padding
        // beyond W in each row stays untouched.
        for (int64_t i = 0; i < W; i++) row[i] |= 0xFF000000u;
    }
    if (out_w) *out_w = int(W);
    if (out_h) *out_h = int(H);
    return int(W * H);
}

int capture_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h) {
    if (gl_render_thread_on() && !gl_on_render_thread()) gl_sync("capture_display_hires");
    const GlRendererState& s = gl_state;
    if (h <= 0 || w <= 0 || dst == nullptr || int64_t(stride) < int64_t(w) * s.internal_scale * 4) return 0;
    gl_track_display24();
    if (stride > 0 && stride % 4 == 0 && s.gl_ready && !gl_coh.display24_active) {
        // The caller passes no buffer size, so the capacity check is switched off and dst must
        // have room for h x scale rows of stride bytes.
        const int n = gl_read_display_hires(x, y, w, h, dst, stride, INT64_MAX, nullptr, nullptr);
        if (n > 0) return n;
    }
    gl_ensure_cpu_vram();
    return soft_backend_ops.render_display_hires(dst, stride, x, y, w, h);
}
