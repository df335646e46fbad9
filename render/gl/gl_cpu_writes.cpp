/*
 * Remembers which parts of the CPU image changed and brings GL up to date with them on demand.
 * Queueing stores only rectangles, at most 16 and merged where that adds no pixels; the pixels are
 * read from cpu_vram at flush time, so a flush uploads their latest state. The flush takes the
 * list, fills the RGBA and 16-bit textures one rectangle at a time through a shared staging
 * buffer, then draws all rectangles into the internal surface. The queue is a plain static without
 * a lock, so its users must not run at the same time.
 */
#include "render/gl/gl_cpu_writes.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/env.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"

namespace {

constexpr int kMaxWrites = 16;
VramRect pending[kMaxWrites];
int pending_count = 0;

// Merges only if the union is itself a rectangle, so no pixel outside the two is uploaded over
// what GL drew there. Bounds are inclusive: on equal rows, x 0..9 and 10..19 become 0..19, but
// 0..9 and 11..19 stay apart.
bool merge_into(VramRect& e, const VramRect& n) {
    if (e.x0 <= n.x0 && e.y0 <= n.y0 && e.x1 >= n.x1 && e.y1 >= n.y1) return true;
    if (n.x0 <= e.x0 && n.y0 <= e.y0 && n.x1 >= e.x1 && n.y1 >= e.y1) {
        e = n;
        return true;
    }
    if (n.y0 == e.y0 && n.y1 == e.y1 && n.x1 + 1 >= e.x0 && e.x1 >= n.x0 - 1) {
        e.x0 = std::min(e.x0, n.x0);
        e.x1 = std::max(e.x1, n.x1);
        return true;
    }
    if (n.x0 == e.x0 && n.x1 == e.x1 && n.y1 + 1 >= e.y0 && e.y1 >= n.y0 - 1) {
        e.y0 = std::min(e.y0, n.y0);
        e.y1 = std::max(e.y1, n.y1);
        return true;
    }
    return false;
}

}  // namespace

void gl_queue_cpu_vram_write(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The upload reads the CPU image over the rectangle, so it must lie inside VRAM on every side.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const VramRect n{x0, y0, x1, y1, 1};
    for (int i = 0; i < pending_count; i++)
        if (merge_into(pending[i], n)) return;
    if (pending_count == kMaxWrites) {
        if (gl_state.gl_ready) {
            gl_flush_cpu_vram_writes();
            // The flush returns without emptying the queue when cpu_vram is null, so the count is
            // cleared here to keep the append below inside the array.
            pending_count = 0;
        } else {
            // A flush would do nothing before GL is ready, so the 17 rectangles shrink to one
            // bounding box. It may cover unwritten pixels but loses none.
            VramRect box = n;
            for (int i = 0; i < pending_count; i++) {
                box.x0 = std::min(box.x0, pending[i].x0);
                box.y0 = std::min(box.y0, pending[i].y0);
                box.x1 = std::max(box.x1, pending[i].x1);
                box.y1 = std::max(box.y1, pending[i].y1);
            }
            pending[0] = box;
            pending_count = 1;
            return;
        }
    }
    pending[pending_count++] = n;
}

int gl_cpu_writes_count() { return pending_count; }
const VramRect* gl_cpu_writes() { return pending; }
void gl_cpu_writes_clear() { pending_count = 0; }

void gl_queue_cpu_vram_write_wrapped(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // A rectangle over the right or bottom edge continues at 0, giving up to four pieces. With x
    // 1000 and w 100, the first covers 1000..1023 and the second 0..75.
    const int32_t x_end = std::min(x + w - 1, 1023), y_end = std::min(y + h - 1, 511);
    gl_queue_cpu_vram_write(x, y, x_end, y_end);
    if (x + w > 1024) gl_queue_cpu_vram_write(0, y, x + w - 1025, y_end);
    if (y + h > 512) gl_queue_cpu_vram_write(x, 0, x_end, y + h - 513);
    if (x + w > 1024 && y + h > 512) gl_queue_cpu_vram_write(0, 0, x + w - 1025, y + h - 513);
}

namespace {

EnvSwitch perf_diag{"PSX_RUNTIME_PERF_DIAG"};

// R, G, B = the 5-bit channels shifted left 3; A = 255 for the mask bit.
void convert_rect(const VramRect& r) {
    const GlRendererState& s = gl_state;
    const int w = r.x1 - r.x0 + 1;
    // Rows are packed without gaps from the start of the buffer, so each rectangle must be
    // uploaded before the next is converted.
    uint8_t* out = s.rgba_staging;
    for (int y = r.y0; y <= r.y1; y++) {
        const uint16_t* in = s.cpu_vram + size_t(y) * 1024 + r.x0;
        for (int i = 0; i < w; i++) {
            const uint16_t p = in[i];
            out[0] = uint8_t((p & 31) << 3);
            out[1] = uint8_t(((p >> 5) & 31) << 3);
            out[2] = uint8_t(((p >> 10) & 31) << 3);
            out[3] = (p & 0x8000) ? 255 : 0;
            out += 4;
        }
    }
}

void stamp_rects(const VramRect* list, int count) {
    const GlRendererState& s = gl_state;
    const int S = s.surface_scale;
    gl_begin_copy_draw(s.vram_rgba_texture, 0, S, 0, 0);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < count; i++) {
        const VramRect& r = list[i];
        // The scissor is in surface pixels, the quad in VRAM pixels with exclusive ends, hence the
        // + 1. At scale 4, x 10..19 becomes 40 with a width of 40.
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        gl_upload_copy_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
        // The stencil reference is fixed during a draw, so the quad is drawn twice, writing 0 in
        // pass 1 and 1 in pass 2; copy_stp_pass tells the shader which pass it is.
        glStencilFunc(GL_ALWAYS, 0, 1);
        gl_fn.Uniform1i(s.u.copy_stp_pass, 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glStencilFunc(GL_ALWAYS, 1, 1);
        gl_fn.Uniform1i(s.u.copy_stp_pass, 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    gl_fn.Uniform1i(s.u.copy_src_div, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_reset_gl_state();
}

}  // namespace

void gl_flush_cpu_vram_writes() {
    GlRendererState& s = gl_state;
    // The queue is kept here, so the rectangles wait until GL is ready.
    if (pending_count == 0 || !s.gl_ready || s.cpu_vram == nullptr) return;
    const bool diag = env_switch(perf_diag);
    GlUploadCounters& c = gl_upload_counters;
    if (diag) {
        c.calls++;
        c.rects += uint64_t(pending_count);
    }
    // Draws batched before these writes must reach GL first, or they would see or overwrite the
    // newer pixels.
    gl_flush_batches_at(SITE_CPU_WRITES);
    gl_flush_wide_queue();
    VramRect list[kMaxWrites];
    const int count = pending_count;
    std::copy(pending, pending + count, list);
    // Emptied before the work starts, so anything queued from here on belongs to the next flush.
    pending_count = 0;
    for (int i = 0; i < count; i++) {
        const VramRect& r = list[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        if (diag) c.pixels += uint64_t(w) * uint64_t(h);
        coherence_event(COH_FLUSH, r.x0, r.y0, r.x1, r.y1);
        gl_mark_vram_tiles(std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, 1023), std::min(r.y1, 511), 1);
        gl_coh.present_marks++;
        const uint64_t t0 = diag ? perf_counter() : 0;
        convert_rect(r);
        const uint64_t t1 = diag ? perf_counter() : 0;
        glBindTexture(GL_TEXTURE_2D, s.vram_rgba_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s.rgba_staging);
        glBindTexture(GL_TEXTURE_2D, s.vram_u16_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        // This upload reads straight from the CPU image, whose rows are 1024 pixels apart. The row
        // length must return to 0 or the next RGBA upload would misread the packed staging rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s.cpu_vram + size_t(r.y0) * 1024 + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (diag) {
            c.convert_ticks += t1 - t0;
            c.upload_ticks += perf_counter() - t1;
        }
    }
    const uint64_t t2 = diag ? perf_counter() : 0;
    // Runs after all uploads because it samples the RGBA texture they filled.
    stamp_rects(list, count);
    if (s.hires_window && present_window_surfaces()) {
        gl_flush_wide_queue();
        gl_stamp_window_surfaces(list, count);
    }
    if (diag) c.stamp_ticks += perf_counter() - t2;
}
