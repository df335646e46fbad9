// The untextured batch (triangles, GL lines and line quads), immediate lines and the flush-site
// tables.
#include "render/gl/gl_batch.h"

#include <cmath>
#include <cstring>

#include "render/gl/gl_coherence.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_row_table.h"
#include "render/gl/gl_seam_widen.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_wide_queue.h"

// Both batches start empty, and count doubles as the index of the next free vertex. A batch
// carries one set of keys (blend, mask, depth mode and so on) for its vertices, so a primitive
// with different keys has to flush before it is added.
GlUntexturedBatch gl_untextured{};
GlTexturedBatch gl_textured{};
BatchSiteCounter gl_untextured_sites[128], gl_textured_sites[128];

namespace {

// Expands a 15-bit colour with red in the low five bits. A channel of 31 becomes 248/255, about
// 0.973, not 1.0. The code value travels in the vertex's a field, where the submission later adds
// depth.
GeoVertex geo(float x, float y, uint16_t c, float code) {
    return GeoVertex{x, y, float(c & 31) * 8.0f / 255.0f, float((c >> 5) & 31) * 8.0f / 255.0f,
                     float((c >> 10) & 31) * 8.0f / 255.0f, code};
}

// The six vertices standing for a line of two end vertices (both corners of an end share its colour).
void line_quad(const GeoVertex& a, const GeoVertex& b, GeoVertex* out) {
    // Moves both ends to pixel centres, then lengthens the line by half a pixel at each end along
    // its longer axis and gives it a thickness of one pixel across it. From (10,20) to (14,20) the
    // centres are 10.5 and 14.5, the lengthened ends 10 and 15, and the quad spans x 10..15 and y
    // 20..21: five pixels, both ends included.
    float x0 = a.x + 0.5f, y0 = a.y + 0.5f, x1 = b.x + 0.5f, y1 = b.y + 0.5f;
    const float dx = x1 - x0, dy = y1 - y0;
    float ex, ey, hx, hy;
    if (std::fabs(dy) <= std::fabs(dx)) {
        ex = dx >= 0.0f ? 0.5f : -0.5f;
        // In this branch dx is zero only when dy is too, which is a line of one point. The test
        // avoids 0/0 and the result is a quad of one pixel.
        ey = dx == 0.0f ? 0.0f : dy * ex / dx;
        hx = 0.0f;
        hy = 0.5f;
    } else {
        // Here dy cannot be zero, because its magnitude exceeds that of dx, so the division below
        // is defined.
        ey = dy >= 0.0f ? 0.5f : -0.5f;
        ex = dx * ey / dy;
        hx = 0.5f;
        hy = 0.0f;
    }
    x0 -= ex;
    y0 -= ey;
    x1 += ex;
    y1 += ey;
    auto at = [](const GeoVertex& c, float x, float y) {
        GeoVertex v = c;
        v.x = x;
        v.y = y;
        return v;
    };
    // Two triangles sharing the diagonal from b's lower-coordinate corner to a's higher-coordinate
    // corner, hence the repeated vertices.
    out[0] = at(a, x0 - hx, y0 - hy);
    out[1] = at(b, x1 - hx, y1 - hy);
    out[2] = at(a, x0 + hx, y0 + hy);
    out[3] = at(b, x1 - hx, y1 - hy);
    out[4] = at(a, x0 + hx, y0 + hy);
    out[5] = at(b, x1 + hx, y1 + hy);
}

// BufferData replaces the whole buffer, so vertices uploaded earlier are gone. Passes that replay
// a draw must finish before the next upload.
void upload(const void* data, size_t bytes) {
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, gl_state.flat_vbo);
    gl_fn.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STREAM_DRAW);
}

// The arguments of one draw, passed as an untyped context so that the bloom and depth steps can
// repeat the same draw through a callback. The rec pointer refers to the batch's own records,
// which must stay untouched until the last replay.
struct UntexturedDraw {
    GLenum mode;
    int count;
    int records;
    const GlLineRecord* rec;
};

// The batch's draw: one call, or with line records runs of records drawn as GL lines between
// the triangles before them.
void draw_untextured(void* ctx) {
    const UntexturedDraw& d = *static_cast<const UntexturedDraw*>(ctx);
    if (d.records == 0) {
        glDrawArrays(d.mode, 0, d.count);
        return;
    }
    int offset = 0;
    int r = 0;
    while (r < d.records) {
        // Records whose quads lie directly behind one another have no triangle between them, so
        // their lines can go out in one call.
        int end = r + 1;
        while (end < d.records && d.rec[end].quad == d.rec[end - 1].quad + 6) end++;
        if (d.rec[r].quad > offset) glDrawArrays(GL_TRIANGLES, offset, d.rec[r].quad - offset);
        glDrawArrays(GL_LINES, d.count + 2 * r, 2 * (end - r));
        offset = d.rec[end - 1].quad + 6;
        r = end;
    }
    if (offset < d.count) glDrawArrays(GL_TRIANGLES, offset, d.count - offset);
}

// Pushes the triangle's edges outward by width pixels; moved corners take the colour and depth
// interpolated at their new positions (colour perspective-correct with colour perspective on).
void widen_seams(GeoVertex* v, float* z, bool colour_perspective, float width) {
    // The original positions and colours are copied first, since each moved corner is interpolated
    // from the whole unmoved triangle while v is being overwritten. When the widening reports
    // failure, v and z stay as they were.
    const float x[3] = {v[0].x, v[1].x, v[2].x}, y[3] = {v[0].y, v[1].y, v[2].y};
    SeamWidening w;
    if (!pgxp_seam_widen(x, y, width, &w)) return;
    const float q[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
    const float colours[9] = {v[0].r, v[0].g, v[0].b, v[1].r, v[1].g, v[1].b, v[2].r, v[2].g, v[2].b};
    float new_z[3];
    for (int i = 0; i < 3; i++) {
        float c[3];
        pgxp_seam_reinterpolate(w.bary[i], colours, 3, 3, colour_perspective ? q : nullptr, c);
        float rz = 0.0f;
        pgxp_seam_reinterpolate(w.bary[i], q, 1, 1, nullptr, &rz);
        // Depth is interpolated as 1/z, which is linear on the screen, then inverted and held
        // within 1..65535. A reciprocal too close to zero, or negative, keeps the corner's old
        // depth.
        new_z[i] = rz > 1e-9f ? std::fmin(std::fmax(1.0f / rz, 1.0f), 65535.0f) : z[i];
        v[i].x = w.x[i];
        v[i].y = w.y[i];
        v[i].r = c[0];
        v[i].g = c[1];
        v[i].b = c[2];
    }
    for (int i = 0; i < 3; i++) z[i] = new_z[i];
}

// Room for a full batch plus both ends of each record. A quad takes six vertices, so 8190 / 6 =
// 1365 records is the most a batch can need.
GeoVertex line_upload[2 * GL_LINE_RECORDS + GL_BATCH_VERTICES];

int code_base(int set_mask, bool dither_eligible) {
    return (set_mask ? 1 : 0) + (dither_eligible ? int(GPU_GEO_DITHER_CODE) : 0);
}

bool dither_eligible() { return gl_draw.gouraud && gl_draw.dither && gl_state.dither_mode != 0; }

// Draws one line at once for cases the batches do not take. Pending untextured vertices are
// flushed first to keep command order. Two scales decide the shape: surface_scale picks what goes
// into the VRAM target, internal_scale whether the wide step receives a quad, so a GL line in VRAM
// can go with a quad there.
void immediate_line(const GeoVertex* ends, int blend, int wide_class) {
    GlRendererState& s = gl_state;
    if (gl_untextured.count > 0) gl_flush_untextured_at(SITE_IMMEDIATE_LINE);
    GeoVertex quad[6];
    const bool has_quad = s.internal_scale >= 2;
    if (has_quad) line_quad(ends[0], ends[1], quad);
    const bool as_quad = s.surface_scale >= 2;
    gl_wide_stencil_flush_due();
    if (!as_quad && !(s.hires_window && present_window_surfaces())) gl_flush_wide_queue();
    gl_bind_vram_target();
    gl_apply_blend(blend);
    gl_apply_mask_stencil(gl_draw.set_mask);
    gl_fn.UseProgram(s.flat_program);
    gl_fn.BindVertexArray(s.flat_vao);
    UntexturedDraw d{};
    if (as_quad) {
        upload(quad, sizeof(quad));
        d = UntexturedDraw{GL_TRIANGLES, 6, 0, nullptr};
    } else {
        upload(ends, 2 * sizeof(GeoVertex));
        glLineWidth(float(s.surface_scale));
        d = UntexturedDraw{GL_LINES, 2, 0, nullptr};
    }
    draw_untextured(&d);
    gl_bloom_passes(s.flat_program, blend, -1, true, draw_untextured, &d);
    // The bloom passes replay the line from the buffer, so the quad may replace it only after
    // them. The wide step then finds in the buffer the same vertices that wb describes.
    if (!as_quad && has_quad) upload(quad, sizeof(quad));
    GlWideBatch wb{};
    wb.vertices = has_quad ? &quad[0].x : &ends[0].x;
    wb.count = has_quad ? 6 : 2;
    wb.upload_floats = wb.count * 6;
    wb.primitive = has_quad ? GLenum(GL_TRIANGLES) : GLenum(GL_LINES);
    wb.blend = blend;
    wb.set_mask = gl_draw.set_mask;
    wb.wide_class = wide_class;
    wb.t = -1;
    wb.draw_top = gl_draw.area_y0;
    wb.draw_bottom = gl_draw.area_y1;
    gl_native_wide_step(wb);
    gl_reset_gl_state();
}

}  // namespace

void batch_site_count(BatchSiteCounter* table, uint32_t site) {
    // Zero marks an empty slot, so it cannot serve as a site number.
    if (site == 0) return;
    for (int i = 0; i < 128; i++) {
        // The mask wraps the probe: a search starting at slot 127 goes on at 0, and 128 steps
        // visit each slot once.
        BatchSiteCounter& e = table[(site + i) & 127];
        if (e.site == site) {
            e.count++;
            return;
        }
        if (e.site == 0) {
            e.site = site;
            e.count = 1;
            return;
        }
    }
}

void gl_flush_untextured_at(uint32_t site) {
    if (gl_untextured.count == 0) return;
    // Counted after the empty check, so the table holds flushes that had vertices to draw, not
    // mere requests.
    batch_site_count(gl_untextured_sites, site);
    gl_flush_untextured_batch();
}

void gl_flush_textured_at(uint32_t site) {
    if (gl_textured.count == 0) return;
    batch_site_count(gl_textured_sites, site);
    gl_flush_textured_batch();
}

void gl_flush_batches_at(uint32_t site) {
    gl_flush_untextured_at(site);
    gl_flush_textured_at(site);
}

// Pending vertices are discarded, not drawn. Records go together with the count, because their
// quad offsets point into the vertices being dropped.
void gl_batches_reset() {
    gl_untextured.count = gl_untextured.records = 0;
    gl_textured.count = 0;
    gl_row_table_clear();
    std::memset(gl_untextured_sites, 0, sizeof(gl_untextured_sites));
    std::memset(gl_textured_sites, 0, sizeof(gl_textured_sites));
    gl_mark_stencil(false);
}

// Routes a primitive to one of four paths: batched GL line, line quad in the triangle batch,
// immediate line, or triangle. Two vertices count as a line whatever primitive says. The drawn
// bounds are noted here, at submission, so code reading VRAM back must flush the batches before
// relying on those rectangles.
void gl_submit_untextured(GLenum primitive, const int32_t* x, const int32_t* y, const uint16_t* colour,
                          int n, int blend) {
    GlRendererState& s = gl_state;
    GlUntexturedBatch& b = gl_untextured;
    const GlDrawState& d = gl_draw;
    // 1-2. Textured work first; pending CPU pixels land before this primitive.
    if (gl_textured.count > 0) gl_flush_textured_at(SITE_TEXTURED_BEFORE_UNTEXTURED);
    gl_flush_cpu_vram_writes();
    gl_note_drawn_bounds(x, y, n);
    const bool line = primitive == GL_LINES || n == 2;
    const bool eligible = !line && dither_eligible();
    const float base = float(code_base(d.set_mask, line ? dither_eligible() : eligible));
    if (line) {
        GeoVertex ends[2] = {geo(float(x[0]), float(y[0]), colour[0], base),
                             geo(float(x[1]), float(y[1]), colour[1], base)};
        const float fx[3] = {float(x[0]), float(x[1]), float(x[1])};
        const int wide = gl_native_wide_class(2, fx, 0);
        // a. Batched line pair.
        if (s.surface_scale == 1 && !s.hires_window && s.wide_current >= 0 && wide == 0) {
            if (b.count > 0 && !(b.lines && b.blend == blend && b.set_mask == d.set_mask &&
                                 b.wide_class == 0 && b.depth_mode == 0))
                gl_flush_untextured_at(SITE_LINE_KEYS);
            // A pair needs two free places: at 8188 it still fills 8188 and 8189, at 8189 it does
            // not fit.
            if (b.count >= GL_BATCH_VERTICES - 1) gl_flush_untextured_at(SITE_LINE_FULL);
            b.lines = true;
            b.blend = blend;
            b.set_mask = d.set_mask;
            b.wide_class = 0;
            b.depth_mode = 0;
            b.v[b.count++] = ends[0];
            b.v[b.count++] = ends[1];
            return;
        }
        // b. Line quad.
        if (s.internal_scale >= 2 && wide == 0) {
            // Quads are drawn as triangles, so they may join a triangle batch; a batch of GL lines
            // has to go first.
            if (b.count > 0 && (b.lines || b.blend != blend || b.set_mask != d.set_mask || b.depth_mode != 0))
                gl_flush_untextured_at(SITE_QUAD_KEYS);
            if (b.count >= GL_BATCH_VERTICES - 5 || (s.hires_window && b.records >= GL_LINE_RECORDS))
                gl_flush_untextured_at(SITE_QUAD_FULL);
            b.lines = false;
            b.blend = blend;
            b.set_mask = d.set_mask;
            b.depth_mode = 0;
            // The record takes the count before the quad is appended, which makes it the offset of
            // the quad's first vertex. Draw order depends on this.
            if (s.hires_window) b.rec[b.records++] = GlLineRecord{ends[0], ends[1], b.count};
            line_quad(ends[0], ends[1], b.v + b.count);
            b.count += 6;
            return;
        }
        // d. Immediate line.
        immediate_line(ends, blend, wide);
        return;
    }
    // c. Triangle.
    float fx[3], fy[3];
    for (int i = 0; i < 3; i++) {
        fx[i] = d.precise_xy_on ? d.px[i] : float(x[i]);
        fy[i] = d.precise_xy_on ? d.py[i] : float(y[i]);
    }
    const int wide = gl_native_wide_class(3, fx, 0);
    const int depth_mode = gl_triangle_depth_mode(blend);
    if (depth_mode == 1) gl_depth_epoch_check(d.sz);
    const bool depths = d.precise_xy_on && d.aux_valid;
    const bool is_3d = d.bloom && depths;
    if (b.count > 0 && (b.lines || b.blend != blend || b.set_mask != d.set_mask || b.wide_class != wide ||
                        b.depth_mode != depth_mode || b.is_3d != is_3d))
        gl_flush_untextured_at(SITE_TRIANGLE_KEYS);
    // Three places are needed: 8187 is the last count at which a triangle fits.
    if (b.count >= GL_BATCH_VERTICES - 2) gl_flush_untextured_at(SITE_TRIANGLE_FULL);
    b.lines = false;
    b.blend = blend;
    b.set_mask = d.set_mask;
    b.wide_class = wide;
    b.depth_mode = depth_mode;
    b.is_3d = is_3d;
    const int cp = d.pgxp_color_perspective ? 1 : 0;
    float z[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; i++) {
        b.v[b.count + i] = geo(fx[i], fy[i], colour[i], base);
        if (depths) z[i] = d.sz[i];
    }
    if (depth_mode == 1 && (d.pgxp_seam == 1 || d.pgxp_seam == 2))
        widen_seams(b.v + b.count, z, cp != 0, pgxp_seam_width(d.pgxp_seam, s.internal_scale));
    for (int i = 0; i < 3; i++) {
        GeoVertex& v = b.v[b.count + i];
        fx[i] = v.x;
        fy[i] = v.y;
        // Packs depth and the colour-perspective flag above the base code. With base 1 and z 300
        // the result is 601, or 131673 with the flag set. A corner without positive depth keeps
        // the plain base. This follows the widening because that may have changed z.
        if (depths && z[i] > 0.0f) v.a += 2.0f * (z[i] + 65536.0f * float(cp));
    }
    b.count += 3;
    gl_tri_log('G', depth_mode, blend, depths ? 1 : 0, fx, fy, z);
}

void gl_flush_untextured_batch() {
    GlUntexturedBatch& b = gl_untextured;
    if (b.count == 0) return;
    GlRendererState& s = gl_state;
    gl_wide_stencil_flush_due();
    if (b.lines && !(s.hires_window && present_window_surfaces())) gl_flush_wide_queue();
    const int count = b.count, records = b.records, blend = b.blend, set_mask = b.set_mask;
    const int depth_mode = b.depth_mode, wide_class = b.wide_class;
    const bool lines = b.lines, is_3d = b.is_3d;
    // The keys are in locals and the batch is marked empty before drawing starts, so a flush
    // requested by a later step returns at once instead of drawing twice. The vertices themselves
    // stay in b.v and are still read below.
    b.count = b.records = 0;

    gl_bind_vram_target();
    gl_apply_blend(blend);
    gl_apply_mask_stencil(set_mask);
    if (lines || records > 0) glLineWidth(float(s.surface_scale));
    gl_fn.UseProgram(s.flat_program);
    gl_row_table_bind();
    gl_fn.BindVertexArray(s.flat_vao);
    if (records == 0) {
        upload(b.v, size_t(count) * sizeof(GeoVertex));
    } else {
        // The line ends are appended behind the batch's vertices, giving the layout
        // draw_untextured expects when records is not zero.
        std::memcpy(line_upload, b.v, size_t(count) * sizeof(GeoVertex));
        for (int r = 0; r < records; r++) {
            line_upload[count + 2 * r] = b.rec[r].a;
            line_upload[count + 2 * r + 1] = b.rec[r].b;
        }
        upload(line_upload, size_t(count + 2 * records) * sizeof(GeoVertex));
    }
    UntexturedDraw d{lines ? GLenum(GL_LINES) : GLenum(GL_TRIANGLES), count, records, b.rec};
    gl_depth_setup(depth_mode, s.u.flat_zbias);
    draw_untextured(&d);
    // A depth clear has no bloom. For other modes blend and stencil are set again after the bloom
    // passes, so the depth finish starts from the batch's own state.
    if (depth_mode != 2) {
        const int t = records > 0 ? -1 : (is_3d ? 1 : 0);
        gl_bloom_passes(s.flat_program, blend, t, true, draw_untextured, &d);
        gl_apply_blend(blend);
        gl_apply_mask_stencil(set_mask);
    }
    gl_depth_finish(depth_mode, s.u.flat_zbias, draw_untextured, &d);
    GlWideBatch wb{};
    wb.vertices = records == 0 ? &b.v[0].x : &line_upload[0].x;
    // count leaves out the appended line ends while upload_floats includes them: 12 vertices with
    // 2 records give a count of 12 and (12 + 4) * 6 = 96 floats.
    wb.count = count;
    wb.upload_floats = (count + 2 * records) * 6;
    wb.primitive = lines ? GLenum(GL_LINES) : GLenum(GL_TRIANGLES);
    wb.blend = blend;
    wb.set_mask = set_mask;
    wb.depth_mode = depth_mode;
    wb.wide_class = wide_class;
    wb.t = records > 0 ? -1 : (is_3d ? 1 : 0);
    wb.draw = draw_untextured;
    wb.ctx = &d;
    // The draw area is read at flush time and is not a batch key, so pending vertices must be
    // flushed before the area changes.
    wb.draw_top = gl_draw.area_y0;
    wb.draw_bottom = gl_draw.area_y1;
    gl_native_wide_step(wb);
    gl_row_table_clear();
    gl_reset_gl_state();
}

// Goes straight to the batch flush, so these flushes do not appear in the site table.
void gl_flush_line_batch() {
    if (gl_untextured.count > 0 && gl_untextured.lines) gl_flush_untextured_batch();
}
