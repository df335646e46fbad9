// Triangles and lines at internal scale 1 with the software rasterizer's pixels (gl_runs.h).
#include "render/gl/gl_runs.h"

#include <algorithm>
#include <cstring>

#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_row_table.h"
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

// Runs of one line: the first run (and any run that meets a full batch) goes through the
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

// ---- Triangles as one primitive over their rows ----

constexpr int MAX_ROWS = 512;          // the clip rows lie inside VRAM
constexpr int MAX_HULL = 2 * (MAX_ROWS + 1);

// One triangle's rows as the rasterizer hands them on: the table records of every row from the
// first to the last (a row it skips gets an empty span) and the spans themselves.
struct Rows {
    int32_t first, n, stride;          // rows first .. first + n - 1, stride records a row
    int32_t rec[MAX_ROWS * 4][4];
    SoftRow span[MAX_ROWS];
    int32_t spans;
};

// The records of the row of span, with the span record filled and the others zero.
int32_t (*row_records(Rows& r, const SoftRow& span))[4] {
    if (r.spans == 0) r.first = span.y;
    const int32_t row = span.y - r.first;
    if (row < r.n || row >= MAX_ROWS || r.spans >= MAX_ROWS) return nullptr;
    for (int32_t i = r.n; i <= row; i++)
        for (int k = 0; k < r.stride; k++) {
            int32_t* w = r.rec[i * r.stride + k];
            w[0] = w[1] = w[2] = 0;
            w[3] = k == 0 ? 1 : 0;
        }
    r.n = row + 1;
    r.span[r.spans++] = span;
    int32_t(*out)[4] = r.rec + row * r.stride;
    out[0][0] = span.xs;
    out[0][1] = span.xe;
    out[0][2] = span.x_left;
    out[0][3] = span.w;
    return out;
}

void shade_row(void* ctx, const SoftShadeRow& row) {
    int32_t(*w)[4] = row_records(*static_cast<Rows*>(ctx), row.span);
    if (w == nullptr) return;
    w[1][0] = row.c[0] | row.c[1] << 5 | row.c[2] << 10;
    for (int k = 0; k < 3; k++) w[1][1 + k] = gl_row_word(row.dc[k]);
}

void texture_row(void* ctx, const SoftTexRow& row) {
    Rows& r = *static_cast<Rows*>(ctx);
    int32_t(*w)[4] = row_records(r, row.span);
    if (w == nullptr) return;
    const float uv[4] = {row.lu, row.du, row.lv, row.dv};
    for (int k = 0; k < 4; k++) w[1][k] = gl_row_word(uv[k]);
    if (r.stride < 4) return;
    const float c[6] = {row.lc[0], row.dc[0], row.lc[1], row.dc[1], row.lc[2], row.dc[2]};
    for (int k = 0; k < 6; k++) w[2 + k / 4][k % 4] = gl_row_word(c[k]);
}

int64_t cross(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy) {
    return int64_t(bx - ax) * (cy - ay) - int64_t(by - ay) * (cx - ax);
}

// The convex hull of the pixel rectangles of the rows spans[0..n), which come in rising rows: at
// every row edge the leftmost and rightmost corner, through the monotone chain on points ordered
// by y, then x. Every pixel of the spans lies strictly inside it, others may too (the programs
// discard them). Returns the corner count, at least 3.
int row_hull(const SoftRow* spans, int n, int32_t* hx, int32_t* hy) {
    static int32_t px[MAX_HULL], py[MAX_HULL];
    int points = 0;
    auto add = [&](int32_t x, int32_t y) {
        px[points] = x;
        py[points] = y;
        points++;
    };
    for (int i = 0; i < n; i++) {
        const SoftRow& s = spans[i];
        // The top edge of this row joins the bottom edge of the one above when they meet.
        int32_t lo = s.xs, hi = s.xe;
        if (points > 0 && py[points - 1] == s.y) {
            const bool two = points >= 2 && py[points - 2] == s.y;
            lo = std::min(lo, px[points - (two ? 2 : 1)]);
            hi = std::max(hi, px[points - 1]);
            points -= two ? 2 : 1;
        }
        add(lo, s.y);
        add(hi, s.y);
        add(s.xs, s.y + 1);
        add(s.xe, s.y + 1);
    }
    int k = 0;
    auto chain = [&](int i) {
        while (k >= 2 && cross(hx[k - 2], hy[k - 2], hx[k - 1], hy[k - 1], px[i], py[i]) <= 0) k--;
        hx[k] = px[i];
        hy[k] = py[i];
        k++;
    };
    for (int i = 0; i < points; i++) chain(i);
    const int lower = k + 1;
    for (int i = points - 2; i >= 0; i--) {
        while (k >= lower && cross(hx[k - 2], hy[k - 2], hx[k - 1], hy[k - 1], px[i], py[i]) <= 0) k--;
        hx[k] = px[i];
        hy[k] = py[i];
        k++;
    }
    return k - 1;   // the last corner is the first again
}

// The rows' records into the row table; the index of the first.
int32_t place_rows(const Rows& r) {
    int32_t base = 0;
    int32_t(*w)[4] = gl_row_table_add(r.n * r.stride, &base);
    std::memcpy(w, r.rec, sizeof(r.rec[0]) * size_t(r.n * r.stride));
    return base;
}

// Room in the batch of count vertices for k fan corners and in the table for the rows: else the
// batches are drawn first.
void make_room(int count, int k, const Rows& r, uint32_t site) {
    if (count + 3 * (k - 2) > GL_BATCH_VERTICES - 2 || !gl_row_table_fits(r.n * r.stride)) gl_flush_batches_at(site);
}

// An untextured triangle's rows as the fan of their hull: the first fan triangle goes through the
// submission routine (texture hazards, batch keys, bounds), the others copy its vertex.
bool shade_rows(const Rows& r, int blend) {
    if (r.spans == 0) return false;
    int32_t hx[MAX_HULL + 1], hy[MAX_HULL + 1];
    const int k = row_hull(r.span, r.spans, hx, hy);
    GlUntexturedBatch& b = gl_untextured;
    make_room(b.count, k, r, SITE_TRIANGLE_FULL);
    const uint16_t c[3] = {0, 0, 0};
    gl_submit_untextured(GL_TRIANGLES, hx, hy, c, 3, blend);
    GeoVertex tpl = b.v[b.count - 1];
    tpl.r = float(place_rows(r));
    tpl.g = float(r.first);
    tpl.b = float(r.n);
    tpl.a += GL_ROW_TABLE_CODE;
    b.count -= 3;
    for (int i = 1; i + 1 < k; i++)
        for (int j : {0, i, i + 1}) {
            GeoVertex& v = b.v[b.count++];
            v = tpl;
            v.x = float(hx[j]);
            v.y = float(hy[j]);
        }
    return true;
}

struct TexturedRows {
    uint16_t texpage, clut_x, clut_y;
    int raw, blend;
    float colour[3];   // the flat modulation as the row mode takes it
    bool gouraud;
};

// The row mode's values on a textured vertex.
void set_rows(TexVertex& v, int32_t base, const Rows& r, const TexturedRows& t) {
    v.limits[0] = float(base);
    v.limits[1] = float(r.first);
    v.limits[2] = float(r.n);
    v.limits[3] = t.gouraud ? 1.0f : 0.0f;
    v.filter = float(GL_ROW_TEXEL_FILTER);
}

// A textured triangle's rows as the fan of their hull; each: every fan triangle through the
// submission routine (the rows may sample what the ones before them draw).
void texture_rows(const Rows& r, const TexturedRows& t, bool each) {
    int32_t hx[MAX_HULL + 1], hy[MAX_HULL + 1];
    const int k = row_hull(r.span, r.spans, hx, hy);
    GlTexturedBatch& b = gl_textured;
    make_room(b.count, k, r, SITE_TEX_FULL);
    const int32_t u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    const float* c = t.colour;
    const float c9[9] = {c[0], c[1], c[2], c[0], c[1], c[2], c[0], c[1], c[2]};
    const TexelRect rect{0, 0, 255, 255};
    for (int i = 1; i + 1 < k; i++) {
        const int32_t ax[3] = {hx[0], hx[i], hx[i + 1]}, ay[3] = {hy[0], hy[i], hy[i + 1]};
        if (i == 1 || each) {
            gl_submit_textured(ax, ay, u, v, c9, t.texpage, t.clut_x, t.clut_y, t.raw, t.blend, &rect);
            const int32_t base = place_rows(r);
            for (int j = 3; j > 0; j--) set_rows(b.v[b.count - j], base, r, t);
            continue;
        }
        const TexVertex tpl = b.v[b.count - 1];
        for (int j = 0; j < 3; j++) {
            TexVertex& tv = b.v[b.count++];
            tv = tpl;
            tv.pos[0] = float(ax[j]);
            tv.pos[1] = float(ay[j]);
        }
    }
}

// One row of a triangle as rows of their own.
void single_row(const Rows& r, int i, Rows* out) {
    out->first = r.first + i;
    out->n = 1;
    out->stride = r.stride;
    std::memcpy(out->rec, r.rec + i * r.stride, sizeof(r.rec[0]) * size_t(r.stride));
    out->spans = 0;
}

Rows rows_store, row_store;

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

namespace {

// An untextured triangle through its rows; walk(fn, ctx) hands them on.
template <class Walk>
void shaded_triangle(const int32_t* x, const int32_t* y, int blend, Walk&& walk) {
    Rows& r = rows_store;
    r.n = r.spans = 0;
    r.stride = 2;
    const RunScope scope;
    walk(shade_row, &r);
    scope.done(shade_rows(r, blend), x, y, 3);
}

}  // namespace

void gl_runs_triangle_flat(const int32_t* x, const int32_t* y, uint16_t colour, int blend) {
    const int xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
    shaded_triangle(x, y, blend,
                    [&](SoftShadeRowFn fn, void* ctx) { soft_rows_triangle_flat(xs, ys, colour, fn, ctx); });
}

void gl_runs_triangle_gouraud(const int32_t* x, const int32_t* y, const uint16_t* colour, int blend) {
    const int xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
    shaded_triangle(x, y, blend,
                    [&](SoftShadeRowFn fn, void* ctx) { soft_rows_triangle_gouraud(xs, ys, colour, fn, ctx); });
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
    Rows& r = rows_store;
    r.n = r.spans = 0;
    // The shade is known before the first row, and with it the records a row takes.
    SoftTexShade shade{};
    struct Gather {
        Rows* rows;
        SoftTexShade* shade;
    } gather{&r, &shade};
    soft_rows_triangle_textured(
        xs, ys, us, vs, c24, raw, &shade,
        [](void* ctx, const SoftTexRow& row) {
            Gather& g = *static_cast<Gather*>(ctx);
            g.rows->stride = g.shade->gouraud ? 4 : 2;
            texture_row(g.rows, row);
        },
        &gather);
    if (r.spans == 0) return;
    TexturedRows t{texpage, clut_x, clut_y, raw, blend, {}, shade.gouraud};
    // Row mode modulates in 5-bit integers: the plain 8-bit colour of the 5-bit channels.
    for (int k = 0; k < 3; k++) t.colour[k] = float(shade.mod[k] * 8) / 255.0f;
    const bool each = samples_itself(x, y, texpage, clut_x, clut_y);
    gl_textured_group_begin();
    const RunScope scope;
    if (!each) {
        texture_rows(r, t, false);
    } else {
        for (int i = 0; i < r.spans; i++) {
            Rows& one = row_store;
            single_row(r, r.span[i].y - r.first, &one);
            one.span[0] = r.span[i];
            one.spans = 1;
            texture_rows(one, t, true);
        }
    }
    scope.done(true, x, y, 3);
    gl_textured_group_end();
}
