// Triangles and lines at internal scale 1 as the software rasterizer's pixel runs (gl_runs.h).
#include "render/gl_runs.h"

#include "render/gl_batch.h"
#include "render/gl_draw_state.h"
#include "render/gl_state.h"
#include "render/gl_textured.h"
#include "render/renderer_options.h"
#include "runtime/gpu/soft_rect_line.h"
#include "runtime/gpu/soft_triangle.h"

namespace {

// The two triangles of the quad that covers pixels [x0, x1) of row y: with the surface's sample
// shift below half a pixel, exactly those pixel centres lie inside.
void run_quad(const SoftRun& r, int32_t* ax, int32_t* ay, int32_t* bx, int32_t* by) {
    ax[0] = r.x0, ay[0] = r.y, ax[1] = r.x1, ay[1] = r.y, ax[2] = r.x0, ay[2] = r.y + 1;
    bx[0] = r.x1, by[0] = r.y, bx[1] = r.x0, by[1] = r.y + 1, bx[2] = r.x1, by[2] = r.y + 1;
}

void untextured_run(void* ctx, const SoftRun& r) {
    const int blend = *static_cast<const int*>(ctx);
    int32_t ax[3], ay[3], bx[3], by[3];
    run_quad(r, ax, ay, bx, by);
    const uint16_t c[3] = {r.colour, r.colour, r.colour};
    gl_submit_untextured(GL_TRIANGLES, ax, ay, c, 3, blend);
    gl_submit_untextured(GL_TRIANGLES, bx, by, c, 3, blend);
}

struct TexturedRuns {
    uint16_t texpage, clut_x, clut_y;
    int raw, blend;
};

// One texel and one modulation colour over the run; the texel rectangle of the run is that
// texel, so the sampled coordinate cannot leave it.
void textured_run(void* ctx, const SoftRun& r) {
    const TexturedRuns& t = *static_cast<const TexturedRuns*>(ctx);
    int32_t ax[3], ay[3], bx[3], by[3];
    run_quad(r, ax, ay, bx, by);
    const int32_t u[3] = {r.u, r.u, r.u}, v[3] = {r.v, r.v, r.v};
    float colour[9];
    for (int i = 0; i < 3; i++) {
        colour[3 * i] = gl_runs_modulation(r.r);
        colour[3 * i + 1] = gl_runs_modulation(r.g);
        colour[3 * i + 2] = gl_runs_modulation(r.b);
    }
    const TexelRect rect{r.u, r.v, r.u, r.v};
    gl_submit_textured(ax, ay, u, v, colour, t.texpage, t.clut_x, t.clut_y, t.raw, t.blend, &rect);
    gl_submit_textured(bx, by, u, v, colour, t.texpage, t.clut_x, t.clut_y, t.raw, t.blend, &rect);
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

bool gl_runs_untextured_on() {
    const GlRendererState& s = gl_state;
    const GlDrawState& d = gl_draw;
    // A dithered shaded primitive needs the colour below the 5-bit steps, which the runs do not
    // carry (the software rasterizer does not dither at all).
    const bool dithered = d.gouraud && d.dither && s.dither_mode != 0;
    return s.internal_scale == 1 && s.surface_scale == 1 && !s.hires_window && s.wide_current < 0 &&
           !d.precise_xy_on && !d.precise_depth_valid && !d.projected && !dithered;
}

bool gl_runs_textured_on() {
    const int filter = gl_state.texture_filter;
    return gl_runs_untextured_on() && !gl_state.hd_texture_mode && gl_options.selected_bank == 0 &&
           (filter == 0 || filter == 2) && !gl_options.texture_lod;
}

void gl_runs_triangle_flat(const int32_t* x, const int32_t* y, uint16_t colour, int blend) {
    const int xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
    soft_runs_triangle_flat(xs, ys, colour, untextured_run, &blend);
}

void gl_runs_triangle_gouraud(const int32_t* x, const int32_t* y, const uint16_t* colour, int blend) {
    const int xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
    soft_runs_triangle_gouraud(xs, ys, colour, untextured_run, &blend);
}

void gl_runs_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool gouraud, int blend) {
    soft_runs_line(x0, y0, c0, x1, y1, c1, gouraud, untextured_run, &blend);
}

void gl_runs_triangle_textured(const int32_t* x, const int32_t* y, const int32_t* u, const int32_t* v,
                               const uint32_t* c24, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw,
                               int blend) {
    const int xs[3] = {x[0], x[1], x[2]}, ys[3] = {y[0], y[1], y[2]};
    const int us[3] = {u[0], u[1], u[2]}, vs[3] = {v[0], v[1], v[2]};
    TexturedRuns t{texpage, clut_x, clut_y, raw, blend};
    gl_textured_group_begin();
    soft_runs_triangle_textured(xs, ys, us, vs, c24, raw, textured_run, &t);
    gl_textured_group_end();
}
