/*
 * Keeps three copies of VRAM in step: the CPU image, the scaled surface GL draws into, and a 1024
 * by 512 texture of 16-bit pixels. Drawing just grows rectangles in gl_coh; when pixels are
 * needed, the pack step reduces the surface into the 16-bit texture and the ensure step reads that
 * into the CPU image. Bounds are noted before a batch is drawn, so the order is batches, pending
 * CPU writes, pack, read-back. In HD texture mode, dual authority or 24-bit display the CPU image
 * is the authority and read-back is dropped. Several entry points first synchronise with the
 * render thread.
 */
#include "render/gl/gl_coherence.h"

#include <algorithm>

#include "platform/env.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gte/widescreen_gpu.h"

GlCoherence gl_coh{};
GlUploadCounters gl_upload_counters{};

namespace {

EnvSwitch pbo_upload{"PSX_GL_PBO_UPLOAD"};
GLuint upload_pbo = 0;   // made on first use in each context

// While one of these holds, GL drawing must not overwrite the CPU image, so drawn rectangles are
// not recorded for read-back.
bool authority_mode() { return gl_state.hd_texture_mode || gl_state.cpu_auth_dual || gl_coh.display24_active; }

// Synchronises with the render thread for a named operation when another thread holds the context.
void named_sync(const char* reason) {
    if (gl_render_thread_on() && !gl_on_render_thread()) gl_sync(reason);
}

void upload_u16_from_cpu(const VramRect& r) {
    const GlRendererState& s = gl_state;
    // Rectangles include their last column and row, hence the + 1. The row length of 1024 set
    // below lets GL step through the full-width image from the rectangle's first pixel.
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    const uint16_t* src = s.cpu_vram + size_t(r.y0) * 1024 + r.x0;
    glBindTexture(GL_TEXTURE_2D, s.vram_u16_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    if (env_switch(pbo_upload)) {
        if (upload_pbo == 0) gl_fn.GenBuffers(1, &upload_pbo);
        // The last row counts just its own pixels: 16 by 3 gives 2 * 2048 + 32 = 4128 bytes. Three
        // full rows would read past the image for a rectangle at the bottom edge that starts right
        // of column 0.
        const size_t bytes = size_t(h - 1) * 2048 + size_t(w) * 2;
        gl_fn.BindBuffer(GL_PIXEL_UNPACK_BUFFER, upload_pbo);
        gl_fn.BufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), src, GL_STREAM_DRAW);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
        // While a buffer is bound here GL takes the pixel pointer as an offset into it, as the
        // null above relies on. Left bound, it would break later uploads from client memory.
        gl_fn.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, src);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

void gl_coherence_reset() {
    gl_coh = GlCoherence{};
    gl_upload_counters = GlUploadCounters{};
    upload_pbo = 0;
}

// Clips to VRAM, ignores what is then empty, and otherwise grows r to the bounding box of both.
// Columns 0..15 joined with 100..115 give 0..115, so the result can cover pixels nobody drew.
void vram_rect_accumulate(VramRect* r, int x0, int y0, int x1, int y1) {
    if (r == nullptr) return;
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (x1 < x0 || y1 < y0) return;
    if (!r->valid) {
        *r = VramRect{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

void gl_note_gpu_drawn(int x0, int y0, int x1, int y1) {
    if (authority_mode()) return;
    vram_rect_accumulate(&gl_coh.gpu_drawn_rect, x0, y0, x1, y1);
    gl_coh.gpu_drawn_pending = true;
}

namespace {
// Holds back the record counters alone; the bounds, tiles and pending flag are still updated.
bool drawn_records_held = false;
}  // namespace

void gl_drawn_records_hold(bool hold) { drawn_records_held = hold; }

void gl_note_drawn_bounds(const int32_t* x, const int32_t* y, int n) {
    GlCoherence& c = gl_coh;
    const GlDrawState& d = gl_draw;
    if (!drawn_records_held) {
        c.drawn_records++;
        if (c.drawn_period < 200) c.drawn_period++;
    }
    int32_t min_x = x[0], max_x = x[0], min_y = y[0], max_y = y[0];
    for (int i = 1; i < n; i++) {
        min_x = std::min(min_x, x[i]);
        max_x = std::max(max_x, x[i]);
        min_y = std::min(min_y, y[i]);
        max_y = std::max(max_y, y[i]);
    }
    // Precise positions can lie a fraction beyond the integer ones, so the box gets one more
    // column and row.
    if (d.precise_xy_on) {
        max_x++;
        max_y++;
    }
    const int ax0 = std::max(min_x, d.area_x0), ax1 = std::min(max_x, d.area_x1);
    const int ay0 = std::max(min_y, d.area_y0), ay1 = std::min(max_y, d.area_y1);
    const int x0 = std::max(ax0, 0), y0 = std::max(ay0, 0), x1 = std::min(ax1, 1023), y1 = std::min(ay1, 511);
    if (x0 <= x1 && y0 <= y1) {
        vram_rect_accumulate(&c.vram_pack_rect, x0, y0, x1, y1);
        if (gl_state.internal_scale >= 2) vram_rect_accumulate(&c.scaled_drawn_rect, x0, y0, x1, y1);
    }
    if (!authority_mode()) {
        if (x0 <= x1 && y0 <= y1) vram_rect_accumulate(&c.gpu_drawn_rect, x0, y0, x1, y1);
        // Set even when the clipped box is empty. The read-back then has no valid rectangle and
        // falls back to the whole of VRAM.
        c.gpu_drawn_pending = true;
    }
    coherence_event(COH_DRAW, ax0, ay0, ax1, ay1);
    if (x0 <= x1 && y0 <= y1) {
        gl_mark_vram_tiles(x0, y0, x1, y1, 1);
        c.tile_marks++;
    }
}

void gl_pack_vram_rect() {
    const GlRendererState& s = gl_state;
    GlCoherence& c = gl_coh;
    // While frame generation draws into its own targets the surface is not the one to pack; the
    // present slots' redirect of framebuffer 0 does not change where the surface is.
    if (!s.gl_ready || !c.vram_pack_rect.valid || c.drawing_redirected) return;
    gl_flush_wide_queue();
    const VramRect r = c.vram_pack_rect;
    coherence_event(COH_PACK, r.x0, r.y0, r.x1, r.y1);
    // Cleared before either path runs, so the HD path's early return also leaves nothing pending.
    c.vram_pack_rect = VramRect{};
    // Here the CPU image is the source, so its pixels are uploaded instead of reducing the
    // surface.
    if (s.hd_texture_mode) {
        if (s.cpu_vram) upload_u16_from_cpu(r);
        return;
    }
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.vram_u16_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    // The draw is one triangle without vertex data, meant to cover the target; the scissor
    // confines it to the rectangle that needs packing.
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    gl_fn.UseProgram(s.decimate_program);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.hr_color_texture);
    gl_fn.Uniform1i(s.u.dec_hr, 0);
    gl_fn.Uniform1i(s.u.dec_scale, s.surface_scale);
    gl_fn.BindVertexArray(s.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_reset_gl_state();
}

void gl_ensure_cpu_vram() {
    const GlRendererState& s = gl_state;
    GlCoherence& c = gl_coh;
    if (!s.gl_ready || !c.gpu_drawn_pending || gl_on_render_thread()) return;
    // The CPU image already rules, so the pending drawing is forgotten without a read.
    if (s.cpu_auth_dual || s.hd_texture_mode || c.display24_active) {
        c.gpu_drawn_pending = false;
        c.gpu_drawn_rect = VramRect{};
        return;
    }
    gl_flush_batches_at(SITE_ENSURE);
    // Pending CPU writes must reach GL before the read: the rectangle may span pixels GL did not
    // draw, and reading those back would replace newer CPU values with old ones.
    gl_flush_cpu_vram_writes();
    gl_pack_vram_rect();
    const VramRect r = c.gpu_drawn_rect.valid ? c.gpu_drawn_rect : VramRect{0, 0, 1023, 511, 1};
    if (s.cpu_vram) {
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.vram_u16_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
        glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                     s.cpu_vram + size_t(r.y0) * 1024 + r.x0);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    c.gpu_drawn_pending = false;
    c.gpu_drawn_rect = VramRect{};
    coherence_event(COH_ENSURE, r.x0, r.y0, r.x1, r.y1);
}

void sync_cpu() {
    named_sync("sync_cpu");
    gl_ensure_cpu_vram();
}

void flush_cpu_uploads() {
    named_sync("flush_cpu_uploads");
    if (!gl_state.gl_ready) return;
    gl_flush_batches_at(SITE_CPU_UPLOADS);
    gl_flush_cpu_vram_writes();
}

int fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
    named_sync("fbo_peek");
    const GlRendererState& s = gl_state;
    if (!s.gl_ready || s.gl_context == nullptr || dst == nullptr) return 0;
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
    gl_flush_cpu_vram_writes();
    // Adds the requested area to the pack rectangle even if nothing was drawn there, so the
    // texture is fresh for the read, while areas already waiting are packed too.
    vram_rect_accumulate(&gl_coh.vram_pack_rect, x, y, x + w - 1, y + h - 1);
    gl_pack_vram_rect();
    coherence_event(COH_PEEK, x, y, x + w - 1, y + h - 1);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.vram_u16_fbo);
    // Rows in dst are packed tightly. With GL's default alignment of 4, a width of 3 would pad
    // each 6-byte row to 8.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// A record the ring refuses is not read by anyone: that is a failed peek, not a queued one.
int gl_queue_fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
    const GlRendererState& s = gl_state;
    if (!s.gl_ready || s.gl_context == nullptr || dst == nullptr) return 0;
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
    // A queued peek also returns 1, before the pixels have arrived, so dst must stay valid until
    // the render thread has handled the record.
    if (gl_ring_queuing() && !gl_on_render_thread()) return gl_ring_put_fbo_peek(x, y, w, h, dst) ? 1 : 0;
    return fbo_peek(x, y, w, h, dst);
}

int present_rect_dirty(int x, int y, int w, int h) {
    named_sync("present_rect_dirty");
    if (w <= 0 || h <= 0 || !gl_state.gl_ready) return 0;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, 1024), y1 = std::min(y + h, 512);
    if (x0 >= x1 || y0 >= y1) return 0;
    const int c0 = x0 / 16, c1 = (x1 - 1) / 16;
    // One bit per 16-pixel column. For x 100 and w 50 the columns are 6..9, giving 15 << 6 =
    // 0x3C0. The full width is handled apart, because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int r = y0 / 16; r <= (y1 - 1) / 16; r++)
        if (gl_state.dirty_tiles[r] & mask) return 1;
    return 0;
}

void invalidate_present() {
    named_sync("invalidate_present");
    present_reset_cached();
    // With every tile marked, present_rect_dirty returns 1 for any rectangle that overlaps VRAM.
    for (uint64_t& row : gl_state.dirty_tiles) row = ~0ull;
    gl_coh.present_state = 8;
    present_probe_state(8);
}

void restage_vram_after_savestate() {
    named_sync("restage_vram_after_savestate");
    texpack_reread_tracked();
    GlRendererState& s = gl_state;
    if (!s.gl_ready || s.cpu_vram == nullptr) return;
    // Older pending writes are dropped because the full-VRAM write queued below covers them.
    gl_cpu_writes_clear();
    gl_coh.display24_rect = VramRect{};
    gl_coh.display24_active = false;
    gl_queue_cpu_vram_write(0, 0, 1023, 511);
    gl_flush_cpu_vram_writes();
    // The 24-bit state was cleared above and is worked out again from the current display, so the
    // loaded state decides it.
    if (!gl_on_render_thread() && gpu_display_is_24bit()) {
        gl_coh.display24_active = true;
        gl_note_display24_rect();
    }
    if (s.hd_texture_mode || s.cpu_auth_dual) {
        gl_coh.gpu_drawn_rect = VramRect{};
        gl_coh.gpu_drawn_pending = false;
    }
}

int set_cpu_auth_dual(int on) {
    named_sync("set_cpu_auth_dual");
    gl_state.cpu_auth_dual = on != 0;
    // Switching on discards pending read-back, so earlier GL drawing cannot later overwrite the
    // CPU image.
    if (on) {
        gl_coh.gpu_drawn_rect = VramRect{};
        gl_coh.gpu_drawn_pending = false;
    }
    return gl_state.cpu_auth_dual ? 1 : 0;
}

int gl_cpu_auth_dual() { return gl_state.cpu_auth_dual ? 1 : 0; }

void set_hd_texture_mode(int on) {
    named_sync("set_hd_texture_mode");
    GlRendererState& s = gl_state;
    gl_coh.hd_mode_pending = false;
    const bool want = on != 0;
    // Switching on while an upload bracket is open is only noted as pending. Switching off is not
    // postponed, and a later call replaces the note.
    if (!s.hd_texture_mode && s.gl_ready && gl_hd_upload_bracket_open() && want) {
        gl_coh.hd_mode_pending = true;
        return;
    }
    if (want == s.hd_texture_mode) return;
    if (s.gl_ready) {
        gl_flush_batches_at(SITE_HD_MODE);
        gl_flush_cpu_vram_writes();
        gl_flush_wide_queue();
        if (!want) {
            s.hd_texture_mode = false;   // the re-stage reads the CPU image as the new authority
            restage_vram_after_savestate();
        } else {
            // Must run while the flag is still false: once it is set, the ensure step would drop
            // the drawn rectangle instead of reading it, and the new authority would lack those
            // pixels.
            gl_ensure_cpu_vram();
        }
    }
    s.hd_texture_mode = want;
    gl_render_thread_reevaluate();
    gl_coh.gpu_drawn_rect = VramRect{};
    gl_coh.gpu_drawn_pending = false;
    if (want) drop_selected_texture_bank();
}

void gl_note_display24_rect() {
    if (gl_on_render_thread() || !gpu_display_is_24bit()) return;
    DisplayGeometry g{};
    ws_display_metrics(&g);
    // A 24-bit pixel takes one and a half 16-bit words: a width of 320 covers 480, so a display at
    // column 0 spans 0..479. Areas past the right or bottom edge are cut off, not wrapped.
    const int covered = std::max((g.width * 3 + 1) / 2, 8);
    const int x0 = g.display_x & 1023, y0 = g.display_y & 511;
    const int x1 = std::min(x0 + covered - 1, 1023), y1 = std::min(y0 + std::max(g.height, 1) - 1, 511);
    vram_rect_accumulate(&gl_coh.display24_rect, x0, y0, x1, y1);
}
