/*
 * Buffers draw batches in one item array and one float pool, then replays them on other
 * framebuffers. An append copies the vertices and snapshots the draw state and scissor, so later
 * changes to the global state don't alter a queued item. The flush walks the whole queue once for
 * each window, then once for the native-wide surfaces. It computes window scissors on the spot and
 * takes surface scissors from the item. Both paths end in one draw routine, and afterwards the
 * flush puts uniforms, texture units and the render target back for ordinary drawing.
 */
#include "render/gl/gl_wide_queue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_batch.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_textured.h"

int gl_wide_queue_fail_appends = 0;

namespace {

// Items refer to the pool by offset, not pointer, because a realloc may move it. count and used
// mark the filled parts; a flush zeroes them but keeps the capacities.
struct WideQueue {
    GlWideItem* items;
    int count, capacity;
    float* pool;
    uint64_t used, pool_capacity;   // floats
};
WideQueue q{};

bool grow_items() {
    if (q.count < q.capacity) return true;
    const int cap = q.capacity ? q.capacity * 2 : 256;
    void* p = std::realloc(q.items, size_t(cap) * sizeof(GlWideItem));
    // A failed realloc leaves the old block valid, so what is already queued can still be
    // replayed.
    if (p == nullptr) return false;
    q.items = static_cast<GlWideItem*>(p);
    q.capacity = cap;
    return true;
}

// Makes room without claiming it; the caller advances used. With 60000 floats used and 24300 more
// wanted, need is 84300 and the capacity doubles from 65536 to 131072.
bool grow_pool(uint64_t floats) {
    const uint64_t need = q.used + floats;
    if (need <= q.pool_capacity) return true;
    uint64_t cap = q.pool_capacity ? q.pool_capacity : 65536;
    while (cap < need) cap *= 2;
    void* p = std::realloc(q.pool, size_t(cap) * sizeof(float));
    if (p == nullptr) return false;
    q.pool = static_cast<float*>(p);
    q.pool_capacity = cap;
    return true;
}

// Sets the x uniforms of both drawing programs.
void both_programs(float shift, float xoff, float xhalf) {
    const GlRendererState& s = gl_state;
    const GlUniforms& u = s.u;
    // Uniform1f writes to the program in use, so each group must follow its own UseProgram.
    gl_fn.UseProgram(s.flat_program);
    gl_fn.Uniform1f(u.flat_shift, shift);
    gl_fn.Uniform1f(u.flat_xoff, xoff);
    gl_fn.Uniform1f(u.flat_xhalf, xhalf);
    gl_fn.UseProgram(s.textured_program);
    gl_fn.Uniform1f(u.tex_shift, shift);
    gl_fn.Uniform1f(u.tex_xoff, xoff);
    gl_fn.Uniform1f(u.tex_xhalf, xhalf);
    // These sampler units must match the order in which draw_item binds the item's three textures.
    gl_fn.Uniform1i(u.tex_vram, 0);
    gl_fn.Uniform1i(u.tex_palette, 1);
    gl_fn.Uniform1i(u.tex_hd_texture, 2);
}

// Context for the draw callback, which lets the bloom and depth helpers repeat the same vertices.
struct ItemDraw {
    int count;
};
void draw_triangles(void* ctx) { glDrawArrays(GL_TRIANGLES, 0, static_cast<ItemDraw*>(ctx)->count); }

// Draws one item on the bound target with the x uniforms already set.
void draw_item(const GlWideItem& it, float xoff, float xscale, float xcenter) {
    GlRendererState& s = gl_state;
    const GlUniforms& u = s.u;
    const bool textured = it.kind == 1;
    const float* v = q.pool + it.vertex_offset;
    ItemDraw d{int(it.vertex_count)};
    // The check-mask the item was queued under decides its stencil passes.
    const int32_t check_now = gl_draw.check_mask;
    gl_draw.check_mask = it.check_mask;
    gl_fn.UseProgram(textured ? s.textured_program : s.flat_program);
    gl_fn.Uniform1f(textured ? u.tex_xoff : u.flat_xoff, xoff);
    gl_fn.Uniform1f(textured ? u.tex_xscale : u.flat_xscale, xscale);
    gl_fn.Uniform1f(textured ? u.tex_xcenter : u.flat_xcenter, xcenter);
    gl_fn.BindVertexArray(textured ? s.textured_vao : s.flat_vao);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, textured ? s.textured_vbo : s.flat_vbo);
    // The vertex sizes have to equal the strides used when appending, 27 and 6 floats, or the
    // upload would run past this item's share of the pool.
    const size_t vertex_bytes = textured ? sizeof(TexVertex) : sizeof(GeoVertex);
    gl_fn.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(d.count) * vertex_bytes), v, GL_STREAM_DRAW);
    if (textured) {
        const GLuint hd = it.textures[2] ? it.textures[2] : s.hd_default_texture;
        const GLenum units[3] = {GL_TEXTURE0, GL_TEXTURE1, GL_TEXTURE2};
        const GLuint tex[3] = {it.textures[0], it.textures[1], hd};
        for (int k = 0; k < 3; k++) {
            gl_fn.ActiveTexture(units[k]);
            glBindTexture(GL_TEXTURE_2D, tex[k]);
        }
        gl_fn.ActiveTexture(GL_TEXTURE0);
        gl_fn.Uniform1i(u.tex_maskset, it.set_mask);
        // Blend -1 has no mode of its own in the shader and is sent as 0; the draw passes below
        // still receive the -1.
        gl_fn.Uniform1i(u.tex_semimode, std::max(int(it.blend), 0));
        gl_depth_setup(it.depth_mode, u.tex_zbias);
        gl_textured_draw_passes(it.blend, it.set_mask, -1, it.depth_mode, d.count, false);
        // Cleared before the depth step, which may draw the vertices again through the callback.
        gl_fn.Uniform1i(u.tex_semipass, 0);
        gl_depth_finish(it.depth_mode, u.tex_zbias, draw_triangles, &d);
    } else {
        gl_apply_blend(it.blend);
        gl_apply_mask_stencil(it.set_mask);
        gl_depth_setup(it.depth_mode, u.flat_zbias);
        draw_triangles(&d);
        if (it.depth_mode != 2) {
            gl_bloom_passes(s.flat_program, it.blend, -1, true, draw_triangles, &d);
            // The bloom passes may change blend and stencil state, so the item's own is set again
            // before the depth step.
            gl_apply_blend(it.blend);
            gl_apply_mask_stencil(it.set_mask);
        }
        gl_depth_finish(it.depth_mode, u.flat_zbias, draw_triangles, &d);
    }
    // Puts back the live check-mask, so a replay doesn't leak an item's value into later batches.
    gl_draw.check_mask = check_now;
}

}  // namespace

bool gl_wide_queue_append(const GlWideBatch& b, bool wide_params, const GlWideStretch& st, int translation) {
    if (gl_wide_queue_fail_appends > 0) {
        gl_wide_queue_fail_appends--;
        return false;
    }
    const int stride = b.textured ? 27 : 6;
    const uint64_t floats = uint64_t(b.count) * uint64_t(stride);
    // Both arrays must have room before anything is written. On failure count and used are
    // unchanged, so the queue stays replayable.
    if (!grow_items() || !grow_pool(floats)) return false;
    const GlRendererState& s = gl_state;
    const GlDrawState& d = gl_draw;
    GlWideItem& it = q.items[q.count];
    // The slot may still hold an item from before a flush. Zeroing it also gives surface 0, which
    // the native-wide pass skips.
    it = GlWideItem{};
    it.kind = b.textured ? 1 : 2;
    it.blend = int8_t(b.blend);
    it.set_mask = uint8_t(b.set_mask);
    it.check_mask = uint8_t(d.check_mask);
    if (b.textured) std::copy(b.textures, b.textures + 3, it.textures);
    it.depth_mode = uint8_t(b.depth_mode);
    it.area[0] = d.area_x0;
    it.area[1] = d.area_y0;
    it.area[2] = d.area_x1;
    it.area[3] = d.area_y1;
    it.vertex_offset = q.used;
    it.vertex_count = uint32_t(b.count);
    std::memcpy(q.pool + q.used, b.vertices, size_t(floats) * sizeof(float));
    q.used += floats;
    it.xscale = 1.0f;
    if (wide_params && s.wide_current >= 0) {
        const int W = s.wide_width;
        it.surface = s.wide_slots[s.wide_current].fbo;
        it.translation = translation;
        it.xscale = st.k;
        it.xcenter = st.centre;
        if (s.hires_window) {
            const int top = std::max(d.area_y0, 0), bottom = std::min(d.area_y1, 511);
            // The draw area's bottom row is inclusive, hence the + 1: rows 16 to 255 give a height
            // of 240. An inverted range becomes 0, as glScissor rejects negative sizes.
            it.scissor[0] = 0, it.scissor[1] = top, it.scissor[2] = W, it.scissor[3] = std::max(0, bottom - top + 1);
        } else {
            int top = d.area_y0, bottom = d.area_y1, px, py, pw, ph;
            // Outside window mode the rows are also cut to the render pass rectangle, when there
            // is one.
            if (render_pass_rect(&px, &py, &pw, &ph)) {
                top = std::max(top, py);
                bottom = std::min(bottom, py + ph - 1);
            }
            top = std::max(top, 0);
            bottom = std::min(bottom, 511);
            const int L = gl_wide.inset_left, R = gl_wide.inset_right;
            // The insets come off both sides: a width of 400 with insets of 8 and 8 gives x 8 and
            // width 384.
            it.scissor[0] = L, it.scissor[1] = top, it.scissor[2] = std::max(0, W - L - R);
            it.scissor[3] = std::max(0, bottom - top + 1);
        }
    }
    // Counted only once the item is complete.
    q.count++;
    return true;
}

void gl_flush_wide_queue() {
    if (q.count == 0) return;
    GlRendererState& s = gl_state;
    const int I = s.internal_scale, W = s.wide_width;
    bool on_surface = false;
    // Window surfaces first, every item on each.
    HiresWindow windows[4];
    const int n_windows = s.hires_window ? hires_window_tiles(windows) : 0;
    for (int k = 0; k < n_windows; k++) {
        const HiresWindow& w = windows[k];
        // Binding waits for the first item that overlaps the window, so an untouched window costs
        // no state changes.
        bool bound = false;
        for (int i = 0; i < q.count; i++) {
            const GlWideItem& it = q.items[i];
            // Columns end exclusive and rows inclusive, which is why the two tests below differ.
            // For an area of x 300 to 619 and a window from 256 to 512, c0 is 300 and c1 is 512;
            // at scale 2 the scissor starts at 88 and is 424 wide.
            const int c0 = std::max(it.area[0], w.x0), c1 = std::min(it.area[2] + 1, w.x1);
            const int r0 = std::max(it.area[1], 0), r1 = std::min(it.area[3], 511);
            if (c0 >= c1 || r0 > r1) continue;
            if (!bound) {
                gl_fn.BindFramebuffer(GL_FRAMEBUFFER, w.fbo);
                glViewport(0, 0, I * (w.x1 - w.x0), I * 512);
                glEnable(GL_SCISSOR_TEST);
                // An offset of -x0 moves the window's left edge to 0, and xhalf is half its width.
                both_programs(s.display_sample_shift, float(-w.x0), float(w.x1 - w.x0) * 0.5f);
                bound = true;
            }
            glScissor((c0 - w.x0) * I, r0 * I, (c1 - c0) * I, (r1 - r0 + 1) * I);
            draw_item(it, float(-w.x0), 1.0f, 0.0f);
        }
    }
    // Then the native-wide surfaces.
    uint32_t previous = 0;
    for (int i = 0; i < q.count; i++) {
        const GlWideItem& it = q.items[i];
        if (it.surface == 0) continue;
        // Rebinds only when the surface changes. Items aren't sorted by surface, since overlapping
        // draws depend on queue order.
        if (it.surface != previous) {
            gl_fn.BindFramebuffer(GL_FRAMEBUFFER, it.surface);
            glViewport(0, 0, I * W, I * 512);
            glEnable(GL_SCISSOR_TEST);
            both_programs(s.display_sample_shift, 0.0f, float(W) * 0.5f);
            previous = it.surface;
        }
        glScissor(it.scissor[0] * I, it.scissor[1] * I, it.scissor[2] * I, it.scissor[3] * I);
        draw_item(it, float(it.translation), it.xscale, it.xcenter);
        on_surface = true;
    }
    // draw_item leaves the last stretch in the programs, so scale 1 and centre 0 are put back.
    // Window draws already use those values and need no reset.
    if (on_surface) {
        const GlUniforms& u = s.u;
        gl_fn.UseProgram(s.flat_program);
        gl_fn.Uniform1f(u.flat_xscale, 1.0f);
        gl_fn.Uniform1f(u.flat_xcenter, 0.0f);
        gl_fn.UseProgram(s.textured_program);
        gl_fn.Uniform1f(u.tex_xscale, 1.0f);
        gl_fn.Uniform1f(u.tex_xcenter, 0.0f);
    }
    both_programs(s.surface_sample_shift, 0.0f, 512.0f);
    // Unit 0 comes last so that it is the active one afterwards.
    for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        gl_fn.ActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl_reset_gl_state();
    if (!s.hires_window) gl_bind_vram_target();
    // The blocks are kept for the next round of appends.
    q.count = 0;
    q.used = 0;
}

int gl_wide_queue_size() { return q.count; }
// The pointer holds only until the next append, which may move the array, or a reset, which frees
// it.
const GlWideItem* gl_wide_queue_items() { return q.items; }

void gl_wide_queue_reset() {
    std::free(q.items);
    std::free(q.pool);
    // Zero capacities make the next append allocate from the starting sizes again.
    q = WideQueue{};
    gl_wide_queue_fail_appends = 0;
}
