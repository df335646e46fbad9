// The textured batch: submission of textured triangles and the flush with its passes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/backend_select.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_hd_cache.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_row_table.h"
#include "render/gl/gl_seam_widen.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_textured.h"
#include "render/gl/gl_wide.h"
#include "render/gl/renderer_options.h"
#include "render/mod_services.h"

GlTexturedCounters gl_textured_counters{};

namespace {

// Runs of one primitive are being submitted, and every vertex in the batch is one of them.
bool group_open = false, group_owns = false;

// The context is a pointer to the vertex count. This form lets the bloom and depth helpers repeat
// the draw without knowing the batch.
void draw_textured(void* ctx) { glDrawArrays(GL_TRIANGLES, 0, *static_cast<int*>(ctx)); }

// Both rectangles include their last column and row, so sharing a single one counts: a rectangle
// ending at x 64 overlaps a page that starts there, one ending at 63 does not.
bool overlaps(const VramRect& r, int x0, int y0, int x1, int y1) {
    return r.valid && x0 <= r.x1 && r.x0 <= x1 && y0 <= r.y1 && r.y0 <= y1;
}

// The sign of a texture coordinate's screen gradient relative to the triangle's winding:
// +1 or -1 when it changes along exactly one screen axis, else 0.
int gradient_sign(const int32_t* x, const int32_t* y, const int32_t* t, int64_t area) {
    // The two gradients are left multiplied by the triangle's area, which avoids a division and
    // keeps the zero tests exact. For corners (0,0), (16,0), (0,16) with t 0, 16, 0, ddx is 256,
    // ddy is 0 and area is 256, so the result is +1.
    const int64_t ddx = int64_t(t[1] - t[0]) * (y[2] - y[0]) - int64_t(t[2] - t[0]) * (y[1] - y[0]);
    const int64_t ddy = int64_t(t[2] - t[0]) * (x[1] - x[0]) - int64_t(t[1] - t[0]) * (x[2] - x[0]);
    int64_t g;
    if (ddx != 0 && ddy == 0) g = ddx;
    else if (ddy != 0 && ddx == 0) g = ddy;
    else return 0;
    // The scaled gradient carries the sign of the area, so the opposite winding has to be undone
    // for the result to mean the direction on screen.
    if (area < 0) g = -g;
    return g > 0 ? 1 : -1;
}

// A range that crosses a multiple of 256 wraps round the page, so the whole axis has to be
// allowed: 250 to 260 gives 0..255. A range inside one block is only reduced: 266 to 276 gives
// 10..20.
void axis_bounds(int32_t lo, int32_t hi, int32_t* out_lo, int32_t* out_hi) {
    if ((lo ^ hi) >= 256) {
        *out_lo = 0;
        *out_hi = 255;
    } else {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    }
}

// Pushes a precise triangle's edges outward; moved corners take texture coordinates, colour,
// perspective weight and depth interpolated at their new positions.
void widen_textured_seams(TexVertex* t, float* z, bool persp, bool colour_perspective, float width) {
    const float x[3] = {t[0].pos[0], t[1].pos[0], t[2].pos[0]}, y[3] = {t[0].pos[1], t[1].pos[1], t[2].pos[1]};
    SeamWidening w;
    if (!pgxp_seam_widen(x, y, width, &w)) return;
    // Reciprocal depth is linear across the screen and depth is not, so the reciprocals are
    // interpolated and turned back into depths afterwards.
    const float q[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
    float uv[6], col[9], weights[3];
    // The old values are copied out first because the second loop overwrites the vertices one by
    // one, while each new corner is interpolated from all three old ones.
    for (int i = 0; i < 3; i++) {
        uv[2 * i] = t[i].uv[0];
        uv[2 * i + 1] = t[i].uv[1];
        for (int c = 0; c < 3; c++) col[3 * i + c] = t[i].col[c];
        weights[i] = t[i].q;
    }
    float new_z[3];
    for (int i = 0; i < 3; i++) {
        float nuv[2], ncol[3], nq = 0.0f, rz = 0.0f;
        pgxp_seam_reinterpolate(w.bary[i], uv, 2, 2, persp ? q : nullptr, nuv);
        pgxp_seam_reinterpolate(w.bary[i], col, 3, 3, colour_perspective ? q : nullptr, ncol);
        pgxp_seam_reinterpolate(w.bary[i], weights, 1, 1, nullptr, &nq);
        pgxp_seam_reinterpolate(w.bary[i], q, 1, 1, nullptr, &rz);
        // A moved corner lies outside the old triangle, so its reciprocal may reach zero or below;
        // the old depth is kept then. Otherwise the depth is clamped to 1..65535: 0.01 gives 100,
        // and 2 would give 0.5 and becomes 1.
        new_z[i] = rz > 1e-9f ? std::fmin(std::fmax(1.0f / rz, 1.0f), 65535.0f) : z[i];
        t[i].pos[0] = w.x[i];
        t[i].pos[1] = w.y[i];
        t[i].uv[0] = nuv[0];
        t[i].uv[1] = nuv[1];
        for (int c = 0; c < 3; c++) t[i].col[c] = ncol[c];
        t[i].q = nq;
    }
    for (int i = 0; i < 3; i++) z[i] = new_z[i];
    gl_textured_counters.seam_widenings++;
}

}  // namespace

void gl_texture_read_hazard(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    const VramRect& p = gl_coh.vram_pack_rect;
    if (!p.valid) return;
    bool hit = false;
    if (page_x >= 0) {
        // A page is 256 texels wide, but VRAM columns are 16 bits: four 4-bit texels or two 8-bit
        // texels share one. A 4-bit page at x 320 therefore covers columns 320 to 383.
        const int cols = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        hit = overlaps(p, page_x, page_y, page_x + cols - 1, page_y + 255);
    }
    // Direct colour has no palette to test. The others read 16 or 256 entries from a single VRAM
    // row.
    if (!hit && depth < 2) {
        const int entries = depth == 0 ? 16 : 256;
        hit = overlaps(p, clut_x, clut_y, clut_x + entries - 1, clut_y);
    }
    if (!hit) return;
    // The untextured batch may hold what was drawn there; it reaches the surface before the pack.
    gl_flush_batches_at(SITE_TEX_HAZARD);
    gl_pack_vram_rect();
}

void gl_submit_textured(const int32_t* x, const int32_t* y, const int32_t* u_in, const int32_t* v_in,
                        const float* colour, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw,
                        int blend, const TexelRect* rect) {
    const GlDrawState& d = gl_draw;
    GlTexturedBatch& b = gl_textured;
    const GlOptions& o = gl_options;
    const bool precise = d.precise_xy_on != 0;
    const bool persp = d.precise_depth_valid != 0;
    const bool projected = d.projected != 0;
    const GLuint bank = o.selected_bank;
    const bool live_palette = bank != 0 && o.bank_live_palette;
    const bool bank_palette = bank != 0 && !live_palette;   // the bank also holds the palettes
    // 1. 2D or 3D, and the filter code.
    const bool flat2d = rect != nullptr && !projected ? true : (!precise && !persp);
    // The code is the filter mode, with 16 added for texture LOD on 3D triangles: mode 2 becomes
    // 18. A texture bank forces mode 0, and mode 2 falls back to 0 on 2D primitives.
    int filter = bank != 0 ? 0 : gl_state.texture_filter;
    if (filter == 2 && flat2d) filter = 0;
    if (o.texture_lod && !flat2d) filter += 16;
    // 2. Texel rectangle.
    int32_t u[3] = {u_in[0], u_in[1], u_in[2]}, v[3] = {v_in[0], v_in[1], v_in[2]};
    TexelRect tr{};
    if (rect) {
        tr = *rect;
    } else {
        int32_t ulo = std::min({u[0], u[1], u[2]}), uhi = std::max({u[0], u[1], u[2]});
        int32_t vlo = std::min({v[0], v[1], v[2]}), vhi = std::max({v[0], v[1], v[2]});
        // A coordinate running along one screen axis does not reach its end value inside the
        // triangle, so that texel is left out of the limits. With u 0 to 16 going right the limits
        // are 0..15. With u 16 to 0 they are 1..16, and the three vertex coordinates then move up
        // by one while the limits stay.
        if (!persp) {
            const int64_t area = int64_t(y[2] - y[0]) * (x[1] - x[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
            const int su = gradient_sign(x, y, u, area), sv = gradient_sign(x, y, v, area);
            if (uhi > ulo) su > 0 ? uhi-- : su < 0 ? ulo++ : 0;
            if (vhi > vlo) sv > 0 ? vhi-- : sv < 0 ? vlo++ : 0;
            if (area != 0 && su < 0)
                for (int32_t& t : u) t++;
            if (area != 0 && sv < 0)
                for (int32_t& t : v) t++;
        }
        axis_bounds(ulo, uhi, &tr.u0, &tr.u1);
        axis_bounds(vlo, vhi, &tr.v0, &tr.v1);
    }
    // 3. Pending CPU pixels, then what GL drew where this samples.
    gl_textured_counters.submits++;
    gl_flush_cpu_vram_writes();
    // The low four bits count 64-column steps, bit 4 picks the lower half of VRAM and bits 7 and 8
    // the depth: 0x95 gives x 320, y 256 and depth 1. Depth 3 is handled as direct colour.
    const int page_x = (texpage & 0xF) * 64, page_y = (texpage & 0x10) ? 256 : 0;
    int depth = (texpage >> 7) & 3;
    if (depth == 3) depth = 2;
    // A bank replaces the VRAM page, so only a live palette can still read what GL drew; the page
    // of -1 skips the page test. A bank with its own palettes reads neither.
    if (gl_coh.vram_pack_rect.valid) {
        if (bank == 0) gl_texture_read_hazard(page_x, page_y, depth, clut_x, clut_y);
        else if (live_palette) gl_texture_read_hazard(-1, page_y, depth, clut_x, clut_y);
    }
    // 4. Replacement texture.
    TexpackLookup found{};
    GLuint hd = 0;
    const uint32_t window = d.texture_window & 0xFFFFF;
    if (gl_state.hd_texture_mode && bank == 0 &&
        texpack_find_replacement(texpage, clut_x, clut_y, tr, window, blend >= 0 ? 1 : 0, &found))
        hd = gl_hd_cache_texture(found);
    // 5-6. Bounds; untextured work first.
    gl_note_drawn_bounds(x, y, 3);
    // Two batches collect triangles side by side, so the untextured one is drawn first to keep
    // submission order on the surface.
    gl_flush_untextured_at(SITE_TEX_UNTEXTURED);
    // 7-8. Sampling mode and depth.
    float fx[3], fy[3];
    for (int i = 0; i < 3; i++) {
        fx[i] = precise ? d.px[i] : float(x[i]);
        fy[i] = precise ? d.py[i] : float(y[i]);
    }
    const int wide = gl_native_wide_class(3, fx, 1);
    const int override_applies = render_mod.texture_override_applies(bank != 0, d.check_mask, uint32_t(blend));
    const uint64_t mode = gl_sample_mode_pack(blend, d.check_mask, override_applies);
    // The packed mode holds the blend key in its low half; a nonzero high half means that the
    // triangle may not share a batch.
    const bool alone = (mode >> 32) != 0;
    const uint32_t low = uint32_t(mode);
    const int depth_mode = gl_triangle_depth_mode(blend);
    if (depth_mode == 1) gl_depth_epoch_check(d.sz);
    const bool draw_3d = precise && d.aux_valid;
    // 9. Batch keys.
    if (b.count > 0) {
        // The first difference found names the counter, so a triangle differing in both blend and
        // window counts only under 1. Filter and window also travel in each vertex, so they split
        // a batch only in some cases: the filter when the mask bit is checked, the window when it
        // is checked or window batching is off. Counter 6 belongs to the full batch below.
        int reason = -1;
        const bool alone_breaks = alone && !(group_open && group_owns);
        if (b.alt_texture != bank || b.alt_palette != bank_palette || b.hd_texture != hd || alone_breaks) reason = 0;
        else if (uint32_t(b.sample_mode) != low) reason = 1;
        else if (b.set_mask != d.set_mask) reason = 2;
        else if (d.check_mask && b.filter != filter) reason = 3;
        else if (b.wide_class != wide) reason = 4;
        else if (b.texture_window != window && !(!d.check_mask && d.texture_window_batching)) reason = 5;
        else if (b.depth_mode != depth_mode || (o.post_fx_mask_needed && b.draw_3d != draw_3d)) reason = 7;
        if (reason >= 0) {
            gl_textured_counters.breaks[reason]++;
            gl_flush_textured_at(SITE_TEX_BREAK);
        }
    }
    // Three more vertices must fit, so the last count that may still grow is the capacity minus 3.
    if (b.count >= GL_BATCH_VERTICES - 2) {
        gl_textured_counters.breaks[6]++;
        gl_flush_textured_at(SITE_TEX_FULL);
    }
    // Reached after the flushes above, which set the count to 0, so the triangle that broke a
    // batch also supplies the keys of the next one.
    if (b.count == 0) {
        group_owns = group_open;
        b.sample_mode = mode;
        b.blend = low == 0xFFFFFFFFu ? -1 : int32_t(low);
        b.set_mask = d.set_mask;
        b.filter = filter;
        b.wide_class = wide;
        b.texture_window = window;
        b.depth_mode = depth_mode;
        b.draw_3d = draw_3d;
        b.is_3d = d.bloom && draw_3d;
        b.alt_texture = bank;
        b.alt_palette = bank_palette;
        b.hd_texture = hd;
        b.filtered = false;
    }
    // One triangle with a filter or a replacement is enough to rule out the nearest program for
    // the whole batch, so the flag is set here and cleared only when a new batch starts.
    if (filter != 0 || hd != 0) b.filtered = true;
    // 10. Vertices.
    const bool eligible = gl_state.dither_mode != 0 && d.dither && !raw && !d.rect;
    // Opaque triangles send 0. Others send the blend mode plus one, with 8 added when dithering
    // applies: mode 1 gives 2, or 10 with dithering.
    const float semi = blend < 0 ? 0.0f : float(blend + 1) + (eligible ? 8.0f : 0.0f);
    TexVertex* t = b.v + b.count;
    for (int i = 0; i < 3; i++) {
        TexVertex& tv = t[i];
        std::memset(&tv, 0, sizeof(tv));
        tv.pos[0] = fx[i];
        tv.pos[1] = fy[i];
        tv.uv[0] = projected ? d.pu[i] : float(u[i]);
        tv.uv[1] = projected ? d.pv[i] : float(v[i]);
        tv.col[0] = colour[3 * i];
        tv.col[1] = colour[3 * i + 1];
        tv.col[2] = colour[3 * i + 2];
        tv.col[3] = 1.0f;
        tv.tpage[0] = float(page_x);
        tv.tpage[1] = float(page_y);
        tv.clut[0] = float(clut_x);
        tv.clut[1] = float(clut_y);
        tv.depth = float(depth);
        tv.raw = raw ? 1.0f : 0.0f;
        tv.limits[0] = float(tr.u0);
        tv.limits[1] = float(tr.v0);
        tv.limits[2] = float(tr.u1);
        tv.limits[3] = float(tr.v1);
        tv.semi = semi;
        tv.q = persp ? d.pz[i] : 0.0f;
        // The window was masked to 20 bits, which a float holds exactly.
        tv.twin = float(window);
        if (hd != 0) {
            tv.hd_source[0] = float(found.source_x);
            tv.hd_source[1] = float(found.source_y);
            tv.hd_source[2] = float(found.native_w);
            tv.hd_source[3] = float(found.native_h);
            tv.hd_mode = float(found.mode);
        }
        tv.filter = float(filter);
    }
    // 11. Seam widening and depth.
    float z[3] = {0.0f, 0.0f, 0.0f};
    if (draw_3d)
        for (int i = 0; i < 3; i++) z[i] = d.sz[i];
    if (draw_3d && depth_mode == 1 && (d.pgxp_seam == 1 || d.pgxp_seam == 2))
        widen_textured_seams(t, z, persp, d.pgxp_color_perspective != 0,
                             pgxp_seam_width(d.pgxp_seam, gl_state.internal_scale));
    const float R = d.pgxp_color_perspective ? 65536.0f : 0.0f;
    for (int i = 0; i < 3; i++) {
        // Read back from the vertices because the widening may have moved the corners; the log
        // below then gets the drawn positions.
        fx[i] = t[i].pos[0];
        fy[i] = t[i].pos[1];
        // A negative alpha carries the depth, and 65536 more marks perspective colour: depth 1000
        // is stored as -1000 or -66536. Without a depth the alpha stays 1.
        if (draw_3d && z[i] > 0.0f) t[i].col[3] = -(z[i] + R);
    }
    // 12.
    gl_tri_log('T', depth_mode, blend, draw_3d ? 1 : 0, fx, fy, z);
    b.count += 3;
    // Outside a group such a triangle is drawn at once, so the next one, which may overlap it,
    // blends over the finished result.
    if (alone && !group_open) gl_flush_textured_at(SITE_TEX_ALONE);
    // No return lies between the lookup and this line, so the lookup is released on every path,
    // with or without a replacement.
    texpack_release_lookup(&found);
}

void gl_textured_draw_passes(int blend, int set_mask, int t, int depth_mode, int count, bool mark_stale) {
    const GlRendererState& s = gl_state;
    const GlUniforms& u = s.u;
    const bool check = gl_draw.check_mask != 0;
    // The blending and stencil of the last pass, set again after the bloom passes.
    int last_blend = -1;
    bool last_set_stencil = false, last_stencil_off = false;
    if (blend == -1) {
        gl_apply_blend(-1);
        gl_apply_mask_stencil(set_mask);
        gl_fn.Uniform1i(u.tex_semipass, 0);
        draw_textured(&count);
        if (check) {
            // The second draw changes only the stencil. Colour writes are off for it and must come
            // back on, with the earlier stencil setup, before anything else is drawn.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            gl_apply_mask_stencil_set();
            gl_fn.Uniform1i(u.tex_semipass, 2);
            draw_textured(&count);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            gl_apply_mask_stencil(set_mask);
        } else if (!set_mask) {
            // Nothing updated the stencil on this path, so it is recorded as behind the colour
            // alpha.
            if (mark_stale) gl_mark_stencil(true);
        }
    } else if (blend == 4 && !check) {
        gl_apply_blend(4);
        last_blend = 4;
        if (set_mask) {
            gl_apply_mask_stencil_set();
            last_set_stencil = true;
        } else {
            glDisable(GL_STENCIL_TEST);
            if (mark_stale) gl_mark_stencil(true);
            last_stencil_off = true;
        }
        gl_fn.Uniform1i(u.tex_semipass, 0);
        draw_textured(&count);
    } else {
        // The batch is drawn twice, first without blending and then with the blend mode. The first
        // draw covers all triangles before the second begins, so overlapping triangles in one
        // batch would not come out in submission order.
        gl_apply_blend(-1);
        gl_apply_mask_stencil(set_mask);
        gl_fn.Uniform1i(u.tex_semipass, 1);
        draw_textured(&count);
        gl_apply_blend(blend & 3);
        gl_apply_mask_stencil_set();
        gl_fn.Uniform1i(u.tex_semipass, 2);
        draw_textured(&count);
        last_blend = blend & 3;
        last_set_stencil = true;
    }
    if (depth_mode != 2) {
        gl_bloom_passes(s.textured_program, blend, t, false, draw_textured, &count);
        // The bloom passes change blending and stencil, so the state of the last ordinary pass is
        // set again for the draws that follow.
        gl_apply_blend(last_blend);
        if (last_stencil_off) glDisable(GL_STENCIL_TEST);
        else if (last_set_stencil) gl_apply_mask_stencil_set();
        else gl_apply_mask_stencil(set_mask);
    }
}

void gl_textured_group_begin() {
    group_open = true;
    // The batch may still hold triangles from before the group. Ownership begins only when a new
    // batch is started inside it, so the first run that must draw alone flushes the older
    // triangles and the later runs join it.
    group_owns = false;
}

void gl_textured_group_end() {
    group_open = false;
    // Only a batch that had to draw alone is flushed here; an ordinary one stays open for more
    // triangles.
    if (group_owns && gl_textured.count > 0 && (gl_textured.sample_mode >> 32) != 0)
        gl_flush_textured_at(SITE_TEX_ALONE);
    group_owns = false;
}

void gl_flush_textured_batch() {
    GlTexturedBatch& b = gl_textured;
    if (b.count == 0) return;
    GlRendererState& s = gl_state;
    gl_wide_stencil_flush_due();
    int count = b.count;
    const int blend = b.blend, set_mask = b.set_mask, depth_mode = b.depth_mode;
    const bool is_3d = b.is_3d;
    const int wide_class = b.wide_class;
    const GLuint alt = b.alt_texture, hd = b.hd_texture;
    const bool alt_palette = b.alt_palette;
    // Emptied before any GL work, so a flush reached from one of the calls below returns at once.
    // The vertices themselves stay in place for the upload and the wide pass.
    b.count = 0;
    batch_diag_textured_draw();

    // A reference and not a copy: the nearest program swaps its own locations into this record,
    // and the uniform calls below must use those.
    const GlUniforms& u = s.u;
    gl_bind_vram_target();
    const bool nearest = !b.filtered && gl_textured_nearest_begin();
    if (!nearest) gl_fn.UseProgram(s.textured_program);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, alt ? alt : s.vram_u16_texture);
    gl_fn.ActiveTexture(GL_TEXTURE1);
    // The palette comes from the bank only when the bank holds palettes; with a live palette this
    // unit reads VRAM while unit 0 reads the bank.
    glBindTexture(GL_TEXTURE_2D, alt && alt_palette ? alt : s.vram_u16_texture);
    gl_fn.ActiveTexture(GL_TEXTURE2);
    // Made on the first flush. The upload relies on the new texture still being bound to the
    // active unit 2.
    if (s.hd_default_texture == 0) {
        const uint8_t zero[4] = {0, 0, 0, 0};
        s.hd_default_texture = gl_create_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero);
    }
    glBindTexture(GL_TEXTURE_2D, hd ? hd : s.hd_default_texture);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    gl_row_table_bind();
    gl_fn.Uniform1i(u.tex_maskset, set_mask);
    gl_fn.Uniform1i(u.tex_semimode, std::max(blend, 0));
    gl_fn.BindVertexArray(s.textured_vao);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.textured_vbo);
    gl_fn.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(count) * sizeof(TexVertex)), b.v, GL_STREAM_DRAW);
    gl_depth_setup(depth_mode, u.tex_zbias);
    gl_textured_draw_passes(blend, set_mask, is_3d ? 1 : 0, depth_mode, count, true);
    // Back to the plain pass before the depth helper, which receives the draw callback and may
    // repeat the batch.
    gl_fn.Uniform1i(u.tex_semipass, 0);
    gl_depth_finish(depth_mode, u.tex_zbias, draw_textured, &count);
    GlWideBatch wb{};
    wb.textured = 1;
    wb.vertices = &b.v[0].pos[0];
    wb.count = count;
    wb.primitive = GL_TRIANGLES;
    wb.blend = blend;
    wb.set_mask = set_mask;
    wb.depth_mode = depth_mode;
    wb.wide_class = wide_class;
    wb.t = is_3d ? 1 : 0;
    wb.textures[0] = alt ? alt : s.vram_u16_texture;
    wb.textures[1] = alt && alt_palette ? alt : s.vram_u16_texture;
    wb.textures[2] = hd;
    // A vertex of 108 bytes is 27 floats.
    wb.upload_floats = count * 27;
    wb.draw_top = gl_draw.area_y0;
    wb.draw_bottom = gl_draw.area_y1;
    gl_native_wide_step(wb);
    // Walking the units downwards leaves unit 0 active.
    for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        gl_fn.ActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The row table is emptied only after the wide step has had its turn with the same vertices.
    gl_row_table_clear();
    if (nearest) gl_textured_nearest_end();
    gl_reset_gl_state();
}
