// Native-wide surfaces, the backend's widescreen slots, the class and stretch of primitives and
// the native-wide step that draws a batch a second time on the current surface.
#include "render/gl/gl_wide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/env.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_targets.h"
#include "render/gl/gl_textured.h"
#include "render/gl/gl_wide_queue.h"
#include "render/gl/gl_wide_stencil.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/ws_hud_class.h"

// Stretch on, automatic percentage, 24 pixels of tolerance, classes from the widescreen engine.
// gl_wide_power_on writes the same four values again, so a changed default has to be changed in
// both places.
GlWideSettings gl_wide_settings{1, 0, 24, 1};
GlWideState gl_wide{};

namespace {

EnvSwitch wide_queue_env{"PSX_GL_WIDE_QUEUE", EnvRule::DefaultOn};
EnvSwitch stencil_full_env{"PSX_GL_WIDE_STENCIL_FULL", EnvRule::FirstChar1};

// The widescreen engine's answers: on the render thread the copies its records delivered.
int wide_present_flag() { return gl_on_render_thread() ? gl_wide.copy_wide_present : gpu_wide_present_flag(); }
int lv_wide_width() { return gl_on_render_thread() ? gl_wide.copy_lv_width : ws_local_viewport_wide_width(); }
bool anchor_wide() { return gl_on_render_thread() ? gl_wide.copy_anchor_wide != 0 : ws_anchor_wide_active(); }
// On the render thread a command without a valid site tag counts as class 0, so it is left
// unstretched instead of being asked about across threads.
int hud_class() {
    if (!gl_on_render_thread()) return ws_classify_hud_packet();
    return gl_wide.tag_valid ? gl_wide.tag_class : 0;
}
bool packet_tagged() {
    if (!gl_on_render_thread()) return ws_packet_is_tagged();
    return gl_wide.tag_valid && gl_wide.tag_tagged;
}

// Wide fast applies: nothing beyond the plain 4:3 band needs the surface.
bool fast_band_only() {
    // Any one of a local viewport width, a wide anchor or an active wide display region is enough
    // to make the margins matter again.
    return gl_options.wide_fast && lv_wide_width() <= 0 && !anchor_wide() && !gl_wide.display_on;
}

// Turns a 5-bit colour channel into a clear value. With accurate blending 16 becomes 128/255,
// about 0.502, and 31 stops at 248/255; otherwise 16 becomes 16/31, about 0.516, and 31 reaches
// 1.0.
float channel(int k) { return gl_state.accurate_blending ? float(k) * 8.0f / 255.0f : float(k) / 31.0f; }

// The rectangle is in surface pixels, already multiplied by the internal scale. On return the
// scissor test is off and framebuffer 0 is bound, so callers that go on drawing must bind their
// own target.
void clear_surface_rows(GLuint fbo, int x, int y, int w, int h, uint16_t colour) {
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    // glClear obeys the colour and stencil write masks, so both are opened first; masks left by an
    // earlier draw would otherwise keep parts of the old contents.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    // Bit 15 of the colour goes into both alpha and stencil, which keeps the two in agreement:
    // 0x8000 clears to black with alpha 1 and stencil 1.
    const int mask = (colour >> 15) & 1;
    glClearColor(channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31), float(mask));
    glClearStencil(mask);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Slot index of the surface of VRAM x, created when needed; -1 when none can be had.
int surface_slot_for(int x) {
    GlRendererState& s = gl_state;
    const int W = s.wide_width;
    if (W <= 0) return -1;
    // Existing surfaces are looked up before the size limit is tested, so the limit only stops new
    // ones from being created.
    for (int i = 0; i < 4; i++)
        if (s.wide_slots[i].fbo != 0 && s.wide_slots[i].vram_x == x) return i;
    const int64_t D = s.gpu_max_dim;
    // The size is tested at the larger of the internal scale and the dynamic resolution levels.
    // With W = 400 and e = 8 a surface needs 3200 by 4096 pixels: a limit of 4096 passes, one of
    // 2048 does not. A limit of 0 skips the test.
    const int64_t e = std::max(s.internal_scale, s.dynres_levels);
    if (D > 0 && (D < int64_t(W) * e || D < 512 * e)) {
        // Surfaces are requested again and again, so the message is printed once per width;
        // gl_set_wide_mode clears the memory when the width changes or wide mode ends.
        if (gl_wide.limit_warned_width != W) {
            std::printf("tanvelisk: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        int(W * e), int(512 * e), int(e), int(D));
            std::fflush(stdout);
            gl_wide.limit_warned_width = W;
        }
        return -1;
    }
    for (int i = 0; i < 4; i++) {
        GlWideSlot& slot = s.wide_slots[i];
        if (slot.fbo != 0) continue;
        if (!gl_create_stencil_target(s.internal_scale, &slot.texture, &slot.renderbuffer, &slot.fbo)) return -1;
        slot.scale = s.internal_scale;
        slot.vram_x = x;
        // A surface just created has no stale stencil of its own, and a rectangle left by the
        // slot's previous surface must not be applied to it.
        s.wide_pending[i] = GlStencilRect{};
        return i;
    }
    return -1;
}

// Converts a VRAM row to a surface row and clamps it: at scale 2, row -5 gives 0 and row 600 gives
// 1024. A span wholly outside VRAM collapses to equal ends, which callers treat as empty.
int row_clip(int v, int I) { return std::clamp(v * I, 0, 512 * I); }

// The draw area's rows clipped to the render pass and to VRAM: top and the number of rows.
void area_rows(int top, int bottom, int* out_top, int* out_rows) {
    int px, py, pw, ph;
    if (render_pass_rect(&px, &py, &pw, &ph)) {
        top = std::max(top, py);
        // Draw-area rows are inclusive while the pass has a height, hence the -1. Rows 0 to 239
        // with a pass at 100 of height 50 become 100 to 149, which is 50 rows.
        bottom = std::min(bottom, py + ph - 1);
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, 511);
    *out_top = top;
    *out_rows = std::max(0, bottom - top + 1);
}

// Applies a stretch to one x on the CPU. With W = 400, k = -1.25 and centre 160 the band runs from
// 0 to 320: 100 stays put, 330 moves to 332.5 and -10 to -12.5. The mapping is continuous at both
// band edges, so shapes crossing them do not tear.
float stretched(float x, const GlWideStretch& st, int W) {
    if (st.k >= 0.0f) return (x - st.centre) * st.k + st.centre;
    const float s = -st.k, h = float(W) * 0.5f / s, l = st.centre - h, r = st.centre + h;
    if (x < l) return l + (x - l) * s;
    if (x > r) return r + (x - r) * s;
    return x;
}

// Context for plain_draw, which lets a batch without its own draw callback take the same path as
// one that has it. It lives on draw_now's stack, so the pointer must not be kept after that call.
struct PlainDraw {
    GLenum primitive;
    int count;
};
void plain_draw(void* ctx) {
    const PlainDraw& d = *static_cast<const PlainDraw*>(ctx);
    glDrawArrays(d.primitive, 0, d.count);
}

// glUniform writes to the program in use, so the program matching the textured argument must be
// selected before this is called.
void set_x_uniforms(bool textured, float xoff, float xhalf, float xscale, float xcenter, float shift) {
    const GlRendererState& s = gl_state;
    const GlUniforms& u = s.u;
    gl_fn.Uniform1f(textured ? u.tex_xoff : u.flat_xoff, xoff);
    gl_fn.Uniform1f(textured ? u.tex_xhalf : u.flat_xhalf, xhalf);
    gl_fn.Uniform1f(textured ? u.tex_xscale : u.flat_xscale, xscale);
    gl_fn.Uniform1f(textured ? u.tex_xcenter : u.flat_xcenter, xcenter);
    gl_fn.Uniform1f(textured ? u.tex_shift : u.flat_shift, shift);
}

// A queue replay in between took the buffers, textures and per-batch uniforms: set them again.
void restore_batch_binding(const GlWideBatch& b) {
    GlRendererState& s = gl_state;
    if (b.textured) {
        gl_fn.UseProgram(s.textured_program);
        gl_fn.BindVertexArray(s.textured_vao);
        gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.textured_vbo);
        const GLenum units[3] = {GL_TEXTURE0, GL_TEXTURE1, GL_TEXTURE2};
        for (int k = 0; k < 3; k++) {
            gl_fn.ActiveTexture(units[k]);
            glBindTexture(GL_TEXTURE_2D, k == 2 && b.textures[2] == 0 ? s.hd_default_texture : b.textures[k]);
        }
        gl_fn.ActiveTexture(GL_TEXTURE0);
        gl_fn.Uniform1i(s.u.tex_maskset, b.set_mask);
        gl_fn.Uniform1i(s.u.tex_semimode, std::max(b.blend, 0));
    } else {
        gl_fn.UseProgram(s.flat_program);
        gl_fn.BindVertexArray(s.flat_vao);
        gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.flat_vbo);
    }
    // The whole upload is restored, not just the first count vertices, because the buffer may hold
    // further vertices behind them.
    gl_fn.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(b.upload_floats) * sizeof(float)), b.vertices,
                     GL_STREAM_DRAW);
}

// Step 6: the batch on the current surface now, from the vertices still in the bound buffer.
void draw_now(const GlWideBatch& b, const GlWideStretch& st, int translation, bool rebind) {
    // Needs a current surface: wide_current is used as an index without a test here, and
    // gl_native_wide_step calls this only for eligible batches, which have one.
    const GlRendererState& s = gl_state;
    if (rebind) restore_batch_binding(b);
    const int I = s.internal_scale, W = s.wide_width, ablate = gl_draw.wide_ablate;
    const int L = gl_wide.inset_left, R = gl_wide.inset_right;
    const bool textured = b.textured != 0;
    if (ablate != 3) gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.wide_slots[s.wide_current].fbo);
    glViewport(0, 0, I * W, I * 512);
    int top = 0, rows = 0;
    area_rows(b.draw_top, b.draw_bottom, &top, &rows);
    glEnable(GL_SCISSOR_TEST);
    // Trims the display insets from both sides. W = 400 with insets of 10 at scale 2 gives x = 20
    // and width 760. Insets wider than the surface give width 0, since GL rejects a negative
    // scissor width.
    glScissor(L * I, top * I, std::max(0, W - L - R) * I, rows * I);
    const GLuint program = textured ? s.textured_program : s.flat_program;
    gl_fn.UseProgram(program);
    // Half the surface width replaces the 512 used for the 1024-wide VRAM target, so x positions
    // map onto a target W pixels wide.
    set_x_uniforms(textured, float(translation), float(W) * 0.5f, st.k, st.centre,
                   s.hires_window ? s.display_sample_shift : s.surface_sample_shift);
    const GLint zbias = textured ? s.u.tex_zbias : s.u.flat_zbias;
    PlainDraw plain{b.primitive, b.count};
    void (*draw)(void*) = b.draw ? b.draw : plain_draw;
    void* ctx = b.draw ? b.ctx : &plain;
    gl_depth_setup(b.depth_mode, zbias);
    if (ablate != 2) {
        if (textured) {
            gl_textured_draw_passes(b.blend, b.set_mask, b.t, b.depth_mode, b.count, false);
        } else {
            gl_apply_blend(b.blend);
            gl_apply_mask_stencil(b.set_mask);
            draw(ctx);
            if (b.depth_mode != 2) {
                gl_bloom_passes(s.flat_program, b.blend, b.t, true, draw, ctx);
                gl_apply_blend(b.blend);
                gl_apply_mask_stencil(b.set_mask);
            }
        }
    }
    // The passes above may select other programs, and the uniform writes that follow must reach
    // this batch's program.
    gl_fn.UseProgram(program);
    if (textured) gl_fn.Uniform1i(s.u.tex_semipass, 0);
    gl_depth_finish(b.depth_mode, zbias, draw, ctx);
    gl_fn.UseProgram(program);
    // Puts the x mapping back to that of VRAM: no offset, half-width 512, scale 1. Without this
    // the next batch drawn into VRAM would be shifted and stretched as well.
    set_x_uniforms(textured, 0.0f, 512.0f, 1.0f, 0.0f, s.surface_sample_shift);
    if (ablate != 3) gl_bind_vram_target();
}

// x1 is inclusive here, while a tile's x1 is exclusive: an area from 320 to 639 does not touch a
// tile covering 0 to 320.
bool overlaps_window(int x0, int x1) {
    HiresWindow w[4];
    const int n = hires_window_tiles(w);
    for (int k = 0; k < n; k++)
        if (x0 < w[k].x1 && w[k].x0 <= x1) return true;
    return false;
}

}  // namespace

// ---- Slots 32 to 37 --------------------------------------------------------------------------

void gl_set_wide_mode(int width, int margin) {
    GlRendererState& s = gl_state;
    if (!s.gl_ready) return;
    // Pending batches and the queue are drained while the old width, margin and surfaces are still
    // in place, because they were prepared for those.
    if (gl_untextured.lines) gl_flush_untextured_at(SITE_WIDE_MODE);
    gl_flush_textured_at(SITE_WIDE_MODE);
    gl_flush_wide_queue();
    if (width <= 0) {
        gl_wide_destroy_surfaces();
        s.wide_width = s.wide_margin = 0;
        gl_wide.limit_warned_width = 0;
        return;
    }
    // Surfaces are W pixels wide, so a new width makes them useless. A change of margin alone
    // keeps them, as the margin only affects where things are placed.
    if (width != s.wide_width) {
        gl_wide_destroy_surfaces();
        gl_wide.limit_warned_width = 0;
    }
    s.wide_width = width;
    s.wide_margin = margin;
}

void gl_set_wide_display(int on, int shift, int left_inset, int right_inset) {
    GlWideState& w = gl_wide;
    const int o = on ? 1 : 0;
    // With the display off the other values are zeroed before the comparison, so repeated "off"
    // calls with differing arguments do not cause a flush.
    if (!o) shift = left_inset = right_inset = 0;
    if (o == w.display_on && shift == w.shift && left_inset == w.inset_left && right_inset == w.inset_right) return;
    // Waiting batches belong to the old shift and insets, so they are flushed before the new
    // values are stored.
    gl_flush_batches_at(SITE_WIDE_DISPLAY);
    w.display_on = o;
    w.shift = shift;
    w.inset_left = left_inset;
    w.inset_right = right_inset;
}

void gl_add_wide_surface(int x) {
    GlRendererState& s = gl_state;
    if (!s.gl_ready) {
        s.wide_current = -1;
        return;
    }
    gl_flush_batches_at(SITE_WIDE_SURFACE);
    // This may be -1 when no surface can be had; the native-wide step then skips the surface. The
    // position is recorded either way, as the class bounds test and the stretch centre use it.
    s.wide_current = surface_slot_for(x);
    gl_wide.current_x = x;
}

void gl_wide_reset() {
    gl_flush_batches_at(SITE_WIDE_RESET);
    // Only the current selection is dropped. The surfaces and their contents stay and can be
    // selected again with gl_add_wide_surface.
    gl_state.wide_current = -1;
}

void gl_wide_fill(int x, int y, int h, uint16_t colour) {
    const GlRendererState& s = gl_state;
    if (!s.gl_ready || gl_draw.wide_ablate == 1) return;
    // Earlier draws must land before the fill, or they would reappear on top of it.
    gl_flush_textured_at(SITE_WIDE_FILL);
    gl_flush_wide_queue();
    const int slot = surface_slot_for(x);
    if (slot < 0) return;
    const int I = s.internal_scale;
    const int y0 = row_clip(y, I), y1 = row_clip(y + h, I);
    if (y0 >= y1) return;
    // The full surface width is cleared, margins included. Rows 8 to 231 at scale 4 become surface
    // rows 32 to 927.
    clear_surface_rows(s.wide_slots[slot].fbo, 0, y0, I * s.wide_width, y1 - y0, colour);
}

void gl_wide_clear_margins(int x, int y, int h, uint16_t colour, int flags) {
    const GlRendererState& s = gl_state;
    if (!s.gl_ready || gl_draw.wide_ablate == 1 || s.wide_margin < 1) return;
    gl_flush_batches_at(SITE_WIDE_MARGINS);
    gl_flush_wide_queue();
    const int slot = surface_slot_for(x);
    if (slot < 0) return;
    const int I = s.internal_scale;
    const int y0 = row_clip(y, I), y1 = row_clip(y + h, I), t = I * s.wide_margin, full = I * s.wide_width;
    // Margins that meet or overlap leave no picture between them, so nothing is cleared. With W =
    // 400, a margin of 40 and scale 2, t is 80 and full is 800: bit 0 clears columns 0 to 79, bit
    // 1 columns 720 to 799.
    if (y0 >= y1 || 2 * t >= full) return;
    if (flags & 1) clear_surface_rows(s.wide_slots[slot].fbo, 0, y0, t, y1 - y0, colour);
    if (flags & 2) clear_surface_rows(s.wide_slots[slot].fbo, full - t, y0, t, y1 - y0, colour);
}

// ---- Surfaces --------------------------------------------------------------------------------

GLuint gl_wide_surface_for(int x) {
    const int slot = surface_slot_for(x);
    return slot < 0 ? 0 : gl_state.wide_slots[slot].fbo;
}

void gl_wide_destroy_surfaces() {
    GlRendererState& s = gl_state;
    // GL objects can be deleted only while there is a context, and the queue is replayed first
    // because its batches may still target these surfaces. The bookkeeping below is reset in
    // either case.
    if (s.gl_context != nullptr) {
        gl_flush_wide_queue();
        for (GlWideSlot& w : s.wide_slots) {
            if (w.fbo) gl_fn.DeleteFramebuffers(1, &w.fbo);
            if (w.texture) glDeleteTextures(1, &w.texture);
            if (w.renderbuffer) gl_fn.DeleteRenderbuffers(1, &w.renderbuffer);
        }
    }
    for (GlWideSlot& w : s.wide_slots) w = GlWideSlot{0, -1, 0, 0, 0};
    for (GlStencilRect& p : s.wide_pending) p = GlStencilRect{};
    s.wide_current = -1;
}

void gl_wide_store_present_params(int wide_present, int lv_wide_width, int anchor) {
    gl_wide.copy_wide_present = wide_present ? 1 : 0;
    gl_wide.copy_lv_width = lv_wide_width;
    gl_wide.copy_anchor_wide = anchor ? 1 : 0;
}

void gl_wide_set_site_tag(int valid, int tagged, int hud_class) {
    gl_wide.tag_valid = valid ? 1 : 0;
    gl_wide.tag_tagged = tagged ? 1 : 0;
    gl_wide.tag_class = hud_class & 3;
}

// ---- Slots 38 and 39: reading a surface ------------------------------------------------------

namespace {

// Rows r0..r0+n-1 of the surface of VRAM x into dst (stride bytes apart), alpha 0xFF; the
// pixels written, 0 when there is no surface or nothing to read.
int read_surface(int x, uint32_t* dst, int64_t stride_bytes, int r0, int n, bool untextured_too) {
    const GlRendererState& s = gl_state;
    if (!s.gl_ready || s.gl_context == nullptr || dst == nullptr) return 0;
    const GLuint fbo = gl_wide_surface_at(x);
    if (fbo == 0) return 0;
    if (untextured_too) gl_flush_untextured_at(SITE_WIDE_READ);
    gl_flush_textured_at(SITE_WIDE_READ);
    gl_flush_cpu_vram_writes();
    // The order matters: flushing a batch can append to the wide queue, so the queue is emptied
    // after the batches and before the pixels are read.
    gl_flush_wide_queue();
    present_wide_tiles(fbo, x);
    glFinish();
    if (n <= 0) return 0;
    const int w = s.internal_scale * s.wide_width;
    // A failed allocation ends in a return of 0, like a missing surface, and not in an exception.
    std::unique_ptr<uint32_t[]> rows(new (std::nothrow) uint32_t[size_t(w) * size_t(n)]);
    if (!rows) return 0;
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, r0, w, n, GL_BGRA, GL_UNSIGNED_BYTE, rows.get());
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int r = 0; r < n; r++) {
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + stride_bytes * r);
        const uint32_t* in = rows.get() + size_t(r) * w;
        // Alpha holds the mask bit on these surfaces, so it is overwritten to give an opaque
        // picture.
        for (int c = 0; c < w; c++) out[c] = in[c] | 0xFF000000u;
    }
    return w * n;
}

}  // namespace

int gl_render_wide_display(uint32_t* dst, int stride_bytes, int x, int y, int rows) {
    const int I = gl_state.internal_scale;
    const int r0 = std::max(y * I, 0);
    // Rows past the bottom are cut off: y = 500 with 240 rows at scale 2 starts at 1000 and yields
    // 24 rows instead of 480.
    const int n = std::min(rows * I, 512 * I - r0);
    if (n <= 0 || gl_state.wide_width <= 0) return 0;
    return read_surface(x, dst, stride_bytes, r0, n, true);
}

int gl_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int x) {
    const int I = gl_state.internal_scale;
    const int w = gl_state.wide_width * I;
    if (w <= 0) return 0;
    int h = 512 * I;
    // A small buffer gets fewer whole rows, never a partial one: 100000 pixels at a width of 800
    // give 125 rows. The caller learns the reduced height through out_h, which is written only on
    // success.
    if (capacity > 0 && int64_t(capacity) < int64_t(w) * h) h = capacity / w;
    if (h <= 0) return 0;
    const int n = read_surface(x, dst, int64_t(w) * 4, 0, h, false);
    if (n > 0) {
        if (out_w) *out_w = w;
        if (out_h) *out_h = h;
    }
    return n;
}

// ---- Class, stretch and the native-wide step -------------------------------------------------

int gl_native_wide_class(int n, const float* x, int skip_present) {
    const GlRendererState& s = gl_state;
    const int W = s.wide_width, m = s.wide_margin;
    if (W <= 0 || !gl_wide_settings.stretch_on) return 0;
    // The wide-present flag outranks both ways of classifying: when it is set, everything is class
    // 1.
    if (!skip_present && wide_present_flag()) return 1;
    if (gl_wide_settings.class_mode != 0) return hud_class();
    if (2 * m >= W || packet_tagged() || n <= 0) return 0;
    float lo = x[0], hi = x[0];
    for (int i = 1; i < n; i++) {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    // With W = 400, margin 40, threshold 24 and the buffer at x = 0, a primitive lying within -24
    // to 344 is class 1 and one reaching farther is class 0. This test does not produce class 2.
    const float t = float(gl_wide_settings.edge_thresh), cx = float(gl_wide.current_x);
    return lo >= cx - t && hi <= cx + float(W - 2 * m) + t ? 1 : 0;
}

GlWideStretch gl_wide_stretch(int wide_class) {
    const int W = gl_state.wide_width, m = gl_state.wide_margin;
    const GlWideSettings& c = gl_wide_settings;
    // The test of 2m against W also protects the division below from a zero or negative divisor.
    if (wide_class == 0 || !c.stretch_on || W <= 0 || 2 * m >= W) return GlWideStretch{1.0f, 0.0f};
    // The automatic factor makes the 4:3 band fill the surface: W = 400 and m = 40 give 400/320 =
    // 1.25.
    float k = c.stretch_pct > 0 ? float(c.stretch_pct) / 100.0f : float(W) / float(W - 2 * m);
    if (wide_class == 2) {
        const int anchor = ws_state.textured_edge_scale;
        // The sign carries the mode: a negative k tells later code to leave the band alone and
        // scale only what lies beyond it. It is therefore never 1, and class 2 always counts as a
        // stretched draw.
        k = -(anchor > 0 ? float(anchor) / 100.0f : k);
    }
    if (k != 1.0f) gl_wide.stretched_draws++;
    return GlWideStretch{k, float(W - 2 * m) * 0.5f + float(gl_wide.current_x)};
}

void gl_native_wide_step(const GlWideBatch& b) {
    const GlRendererState& s = gl_state;
    const int cur = s.wide_current, W = s.wide_width, m = s.wide_margin, ablate = gl_draw.wide_ablate;
    // Floats per vertex; x and y come first in both layouts, so the bounds loop can serve both.
    const int stride = b.textured ? 27 : 6;
    const int cx = gl_wide.current_x;
    // 1-2. Eligibility. Without a current surface or window surfaces there is nothing to do, so
    // the step costs nothing while native wide is off.
    bool eligible = cur >= 0 && !gl_draw.wide_step_suppressed && ablate != 1;
    const bool windows = s.hires_window && present_window_surfaces();
    // Window surfaces keep the step going without a current surface, because such a batch may
    // still have to be queued for the window tiles.
    if (!eligible && !windows) return;
    float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
    for (int i = 0; eligible && i < b.count; i++) {
        const float x = b.vertices[size_t(i) * stride], y = b.vertices[size_t(i) * stride + 1];
        xmin = i ? std::min(xmin, x) : x;
        xmax = i ? std::max(xmax, x) : x;
        ymin = i ? std::min(ymin, y) : y;
        ymax = i ? std::max(ymax, y) : y;
    }
    // The shortcut is considered only for batches that will not be stretched, since a stretched
    // one can leave the band even if its own x positions lie inside.
    const bool fast_considered = b.textured ? b.wide_class == 0 : !gl_wide_settings.stretch_on;
    if (eligible && fast_considered && b.count > 0 && fast_band_only()) {
        const float lo = std::floor(xmin), hi = std::ceil(xmax);
        // Rounding outward keeps borderline batches: with a band of 0 to 320, a right edge of 319
        // is skipped but 319.5 rounds up to 320 and is still drawn.
        if (2 * m < W && lo >= float(cx) && hi < float(cx + W - 2 * m)) eligible = false;
    }
    // 3. Stretch and the surface's stale stencil.
    GlWideStretch st{1.0f, 0.0f};
    // Moves VRAM x to surface x: with margin 40, no shift and a buffer at 320 this is -280, so x =
    // 320 lands on column 40.
    const int translation = m + gl_wide.shift - cx;
    if (eligible) {
        st = gl_wide_stretch(b.wide_class);
        // A batch drawn without the check-mask test only notes the area it touches;
        // gl_wide_stencil_flush_due rebuilds that area once a test is about to read it.
        if (!gl_draw.check_mask && b.count > 0) {
            const float a = stretched(xmin, st, W), c = stretched(xmax, st, W);
            // The rectangle is half-open and padded by two pixels on each side: x from 10 to 20,
            // unstretched and moved by 40, gives 48 to 63.
            const int x0 = int(std::floor(std::min(a, c))) + translation - 2;
            const int x1 = int(std::ceil(std::max(a, c))) + translation + 3;
            gl_wide_stencil_pending_add(cur, x0, int(std::floor(ymin)) - 2, x1, int(std::ceil(ymax)) + 3);
        }
    }
    // 4. Queue or draw.
    bool flushed = false;
    if (windows) {
        if (eligible && ablate == 0) {
            if (gl_wide_queue_append(b, true, st, translation)) return;
            // When the batch cannot be queued, the older queued ones are replayed first to keep
            // the drawing order. The replay takes over the GL bindings, so the flag makes draw_now
            // restore them.
            gl_flush_wide_queue();
            flushed = true;
        } else if (gl_draw.area_y1 >= gl_draw.area_y0 && overlaps_window(gl_draw.area_x0, gl_draw.area_x1)) {
            if (!gl_wide_queue_append(b, false, st, translation)) {
                gl_flush_wide_queue();
                flushed = true;
            }
        }
        if (eligible) draw_now(b, st, translation, flushed);
        return;
    }
    if (!eligible) return;
    // Without window surfaces only triangles are queued; lines go straight to draw_now.
    if (b.primitive == GL_TRIANGLES && env_switch(wide_queue_env) && ablate == 0) {
        if (gl_wide_queue_append(b, true, st, translation)) return;
        gl_flush_wide_queue();
        flushed = true;
    }
    draw_now(b, st, translation, flushed);
}

void gl_wide_stencil_flush_due() {
    const GlRendererState& s = gl_state;
    const int cur = s.wide_current;
    if (cur < 0 || !gl_draw.check_mask || s.internal_scale <= 1 || env_switch(stencil_full_env)) return;
    const GlStencilRect& p = s.wide_pending[cur];
    if (p.x0 >= p.x1 || p.y0 >= p.y1 || fast_band_only()) return;
    // Queued batches are replayed before the rebuild, so that the stencil is derived from a
    // surface that already contains them.
    gl_flush_wide_queue();
    gl_wide_stencil_flush(cur, 0);
}

void gl_wide_frame_presented() {
    gl_wide.stretched_last_frame = gl_wide.stretched_draws;
    gl_wide.stretched_draws = 0;
}

int gl_wide_surface_current() {
    const GlRendererState& s = gl_state;
    return s.gl_ready && s.wide_width > 0 && s.wide_current >= 0 ? 1 : 0;
}

bool gl_wide_fast_band_only() { return fast_band_only(); }
bool gl_wide_stencil_full() { return env_switch(stencil_full_env); }

void gl_wide_power_on() {
    // The surfaces and the current slot live in gl_state and are not touched here.
    gl_wide = GlWideState{};
    gl_wide_settings = GlWideSettings{1, 0, 24, 1};
    gl_wide_queue_reset();
    env_switch_forget(wide_queue_env);
    env_switch_forget(stencil_full_env);
}
