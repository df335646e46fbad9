// Triangles and lines at internal scale 1 as the software rasterizer's pixel runs (gl_runs.h).
#include "render/gl/gl_runs.h"

#include <algorithm>

#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_textured.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/soft_rect_line.h"
#include "runtime/gpu/soft_triangle.h"

namespace {

// The two triangles of the quad that covers pixels [x0, x1) of row y: with the surface's sample
// shift below half a pixel, exactly those pixel centres lie inside.
void run_quad(const SoftRun& r, int32_t* ax, int32_t* ay, int32_t* bx, int32_t* by) {
    ax[0] = r.x0, ay[0] = r.y, ax[1] = r.x1, ay[1] = r.y, ax[2] = r.x0, ay[2] = r.y + 1;
    bx[0] = r.x1, by[0] = r.y, bx[1] = r.x0, by[1] = r.y + 1, bx[2] = r.x1, by[2] = r.y + 1;
}

// The six corners of the run's quad, in run_quad's order, set on copies of a template vertex.
template <class V, class Place>
void quad_from_template(const V& tpl, const SoftRun& r, V* out, Place&& place) {
    const float x0 = float(r.x0), x1 = float(r.x1), y0 = float(r.y), y1 = float(r.y + 1);
    const float xs[6] = {x0, x1, x0, x1, x0, x1}, ys[6] = {y0, y0, y1, y0, y1, y1};
    for (int i = 0; i < 6; i++) {
        out[i] = tpl;
        place(out[i], xs[i], ys[i]);
    }
}

// Runs of one primitive: the first run (and any run that meets a full batch) goes through the
// submission routine, which checks the texture hazards, keys the batch and notes the bounds; the
// others copy its last vertex, which holds everything but position, texel and colour. The bounds
// of the whole primitive are noted once all its runs are in (a batch drawn on the way forgets
// the bounds noted before it).
struct UntexturedRuns {
    int blend;
    bool submitted;
};

void untextured_run(void* ctx, const SoftRun& r) {
    UntexturedRuns& u = *static_cast<UntexturedRuns*>(ctx);
    GlUntexturedBatch& b = gl_untextured;
    if (u.submitted && b.count >= 3 && !b.lines && b.count + 6 <= GL_BATCH_VERTICES) {
        const float k = 8.0f / 255.0f;
        quad_from_template(b.v[b.count - 1], r, b.v + b.count, [&](GeoVertex& v, float x, float y) {
            v.x = x;
            v.y = y;
            v.r = float(r.colour & 31) * k;
            v.g = float((r.colour >> 5) & 31) * k;
            v.b = float((r.colour >> 10) & 31) * k;
        });
        b.count += 6;
        return;
    }
    int32_t ax[3], ay[3], bx[3], by[3];
    run_quad(r, ax, ay, bx, by);
    const uint16_t c[3] = {r.colour, r.colour, r.colour};
    gl_submit_untextured(GL_TRIANGLES, ax, ay, c, 3, u.blend);
    gl_submit_untextured(GL_TRIANGLES, bx, by, c, 3, u.blend);
    u.submitted = true;
}

struct TexturedRuns {
    uint16_t texpage, clut_x, clut_y;
    int raw, blend;
    bool each;         // every run through the submission routine (the primitive may sample itself)
    bool submitted;
};

// The row's texel interpolation travels with the run (the program's row mode, filter bit 32:
// limits x, y hold the row's left end and width, the replacement source its u and v values and
// differences); one modulation colour covers the run.
void set_row(TexVertex& v, const SoftTexRow& row, const float* colour) {
    v.limits[0] = float(row.x_left);
    v.limits[1] = float(row.w);
    v.limits[2] = v.limits[3] = 0.0f;
    v.hd_source[0] = row.lu;
    v.hd_source[1] = row.du;
    v.hd_source[2] = row.lv;
    v.hd_source[3] = row.dv;
    v.filter = float(GL_ROW_TEXEL_FILTER);
    v.col[0] = colour[0];
    v.col[1] = colour[1];
    v.col[2] = colour[2];
}

void textured_run(void* ctx, const SoftRun& r, const SoftTexRow& row) {
    TexturedRuns& t = *static_cast<TexturedRuns*>(ctx);
    GlTexturedBatch& b = gl_textured;
    // Row mode modulates in 5-bit integers: the plain 8-bit colour of the 5-bit channels.
    const float colour[3] = {float(r.r * 8) / 255.0f, float(r.g * 8) / 255.0f, float(r.b * 8) / 255.0f};
    if (!t.each && t.submitted && b.count >= 3 && b.count + 6 <= GL_BATCH_VERTICES) {
        quad_from_template(b.v[b.count - 1], r, b.v + b.count, [&](TexVertex& v, float x, float y) {
            v.pos[0] = x;
            v.pos[1] = y;
            set_row(v, row, colour);
        });
        b.count += 6;
        return;
    }
    int32_t ax[3], ay[3], bx[3], by[3];
    run_quad(r, ax, ay, bx, by);
    const int32_t u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    const float c9[9] = {colour[0], colour[1], colour[2], colour[0], colour[1], colour[2],
                         colour[0], colour[1], colour[2]};
    const TexelRect rect{0, 0, 255, 255};
    gl_submit_textured(ax, ay, u, v, c9, t.texpage, t.clut_x, t.clut_y, t.raw, t.blend, &rect);
    for (int i = 3; i > 0; i--) set_row(b.v[b.count - i], row, colour);
    gl_submit_textured(bx, by, u, v, c9, t.texpage, t.clut_x, t.clut_y, t.raw, t.blend, &rect);
    for (int i = 3; i > 0; i--) set_row(b.v[b.count - i], row, colour);
    t.submitted = true;
}

// The primitive's box meets the texture page or palette it samples.
bool samples_itself(const int32_t* x, const int32_t* y, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    const int32_t x0 = std::min({x[0], x[1], x[2]}), x1 = std::max({x[0], x[1], x[2]});
    const int32_t y0 = std::min({y[0], y[1], y[2]}), y1 = std::max({y[0], y[1], y[2]});
    auto meets = [&](int32_t rx0, int32_t ry0, int32_t rx1, int32_t ry1) {
        return x0 <= rx1 && rx0 <= x1 && y0 <= ry1 && ry0 <= y1;
    };
    const int32_t page_x = (texpage & 0xF) * 64, page_y = (texpage & 0x10) ? 256 : 0;
    int depth = (texpage >> 7) & 3;
    if (depth == 3) depth = 2;
    const int32_t cols = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    if (meets(page_x, page_y, page_x + cols - 1, page_y + 255)) return true;
    return depth < 2 && meets(clut_x, clut_y, clut_x + (depth == 0 ? 16 : 256) - 1, clut_y);
}

}  // namespace

float gl_runs_modulation(int m) {
    // The textured program modulates as clamp(texel x colour x 2, 0, 1) into the 8-bit surface,
    // where a texel channel t is t x 8/255 with accurate blending and t/31 without. Just under
    // m/32 (accurate) or m/32 scaled by 0.9707 (plain), every product lands in the byte range
    // whose top five bits are min((m x t) >> 4, 31), at least 1/128 of a byte inside it.
    if (gl_state.accurate_blending) return (float(m) - 1.0f / 64.0f) / 32.0f;
    return float(m) / 32.0f * 0.9707f;
}

namespace {

// The runs of one primitive count as one drawn-bounds record: each run's bounds are noted as it
// is submitted, and the whole primitive once more when its runs are done.
class RunScope {
public:
    RunScope() { gl_drawn_records_hold(true); }
    ~RunScope() { gl_drawn_records_hold(false); }
    void done(bool submitted, const int32_t* x, const int32_t* y, int n) const {
        gl_drawn_records_hold(false);
        if (submitted) gl_note_drawn_bounds(x, y, n);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
};

}  // namespace

bool gl_runs_disabled = false;

bool gl_runs_untextured_on() {
    const GlRendererState& s = gl_state;
    const GlDrawState& d = gl_draw;
    // A dithered shaded primitive needs the colour below the 5-bit steps, which the runs do not
    // carry (the software rasterizer does not dither at all).
    const bool dithered = d.gouraud && d.dither && s.dither_mode != 0;
    return !gl_runs_disabled && s.internal_scale == 1 && s.surface_scale == 1 && !s.hires_window &&
           s.wide_current < 0 &&
           !d.precise_xy_on && !d.precise_depth_valid && !d.projected && !dithered;
}

bool gl_runs_textured_on() {
    const int filter = gl_state.texture_filter;
    return gl_runs_untextured_on() && !gl_state.hd_texture_mode && gl_options.selected_bank == 0 &&
           (filter == 0 || filter == 2) && !gl_options.texture_lod;
}

void gl_runs_triangle_flat(const int32_t* x, const int32_t* y, uint16_t colour, int blend) {
    const int xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
    UntexturedRuns u{blend, false};
    const RunScope scope;
    soft_runs_triangle_flat(xs, ys, colour, untextured_run, &u);
    scope.done(u.submitted, x, y, 3);
}

void gl_runs_triangle_gouraud(const int32_t* x, const int32_t* y, const uint16_t* colour, int blend) {
    const int xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
    UntexturedRuns u{blend, false};
    const RunScope scope;
    soft_runs_triangle_gouraud(xs, ys, colour, untextured_run, &u);
    scope.done(u.submitted, x, y, 3);
}

void gl_runs_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool gouraud, int blend) {
    UntexturedRuns u{blend, false};
    const int32_t x[2] = {x0, x1}, y[2] = {y0, y1};
    const RunScope scope;
    soft_runs_line(x0, y0, c0, x1, y1, c1, gouraud, untextured_run, &u);
    scope.done(u.submitted, x, y, 2);
}

void gl_runs_triangle_textured(const int32_t* x, const int32_t* y, const int32_t* u, const int32_t* v,
                               const uint32_t* c24, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw,
                               int blend) {
    const int xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
    const int us[3] = {u[0], u[1], u[2]}, vs[3] = {v[0], v[1], v[2]};
    TexturedRuns t{texpage, clut_x, clut_y, raw, blend, samples_itself(x, y, texpage, clut_x, clut_y), false};
    gl_textured_group_begin();
    const RunScope scope;
    soft_runs_triangle_textured(xs, ys, us, vs, c24, raw, textured_run, &t);
    scope.done(t.submitted, x, y, 3);
    gl_textured_group_end();
}
