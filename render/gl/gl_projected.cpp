// Projected oversize primitives: triangles too large for the console's coordinate range reach
// the renderer in homogeneous clip space, are clipped against the near plane and the drawing
// area (widened to the native-wide surface), and go through the textured submission as a fan of
// precise, perspective-textured triangles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/backend_select.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_textured.h"
#include "runtime/gpu/backend.h"

namespace {

constexpr int kValues = 8;    // X, Y, W, u, v, r, g, b
constexpr int kMaxVerts = 8;  // three corners and at most one more per plane

struct Poly {
    double v[kMaxVerts + 1][kValues];
    int n;
};

// Keeps the part of the polygon where a * X + b * Y + c * W + k >= 0.
void clip(Poly& p, double a, double b, double c, double k) {
    Poly out{};
    for (int i = 0; i < p.n; i++) {
        const double* A = p.v[i];
        const double* B = p.v[(i + 1) % p.n];
        const double da = a * A[0] + b * A[1] + c * A[2] + k;
        const double db = a * B[0] + b * B[1] + c * B[2] + k;
        if (da >= 0 && out.n < kMaxVerts) std::copy(A, A + kValues, out.v[out.n++]);
        if ((da >= 0) != (db >= 0) && out.n < kMaxVerts) {
            const double t = da / (da - db);
            for (int j = 0; j < kValues; j++) out.v[out.n][j] = A[j] + t * (B[j] - A[j]);
            out.n++;
        }
    }
    p = out;
}

}  // namespace

void gl_projected_oversize(const double* record, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw,
                           int blend, int perspective) {
    // Queued as one record {the 192-byte vertex record, page, CLUT x, CLUT y, raw, blend,
    // perspective}; a record the ring refuses is drawn here after a sync.
    if (gl_should_queue()) {
        uint8_t payload[216];
        std::memcpy(payload, record, 192);
        const uint32_t tail[6] = {texpage, clut_x, clut_y, uint32_t(raw), uint32_t(blend), uint32_t(perspective)};
        std::memcpy(payload + 192, tail, sizeof tail);
        if (gl_ring_put_bytes(RC_PROJECTED_OVERSIZE, gl_ring_site_tag(), payload, sizeof payload)) return;
        gl_threaded.refused_direct++;
        gl_sync("projected_oversize");
    }
    if (!gl_state.gl_ready) return;
    const GlRendererState& s = gl_state;
    GlDrawState& d = gl_draw;
    const int current_x = s.wide_current >= 0 && s.wide_current < 4 ? s.wide_slots[s.wide_current].vram_x : 0;
    const double c = double(s.wide_margin + gl_wide.shift - current_x);
    const double L = std::min(double(d.area_x0), -c) - 1.0;
    const double R = std::max(double(d.area_x1 + 1), double(s.wide_width) - c) + 1.0;
    const double T = double(d.area_y0) - 1.0, B = double(d.area_y1) + 1.0;
    Poly p{};
    p.n = 3;
    for (int i = 0; i < 3; i++) std::copy(record + i * kValues, record + (i + 1) * kValues, p.v[i]);
    clip(p, 0, 0, 1, -1);    // W >= 1
    clip(p, 1, 0, -L, 0);    // X >= L W
    clip(p, -1, 0, R, 0);    // X <= R W
    clip(p, 0, 1, -T, 0);    // Y >= T W
    clip(p, 0, -1, B, 0);    // Y <= B W
    TexelRect rect{};
    rect.u0 = int32_t(std::min({record[3], record[11], record[19]}));
    rect.u1 = int32_t(std::max({record[3], record[11], record[19]}));
    rect.v0 = int32_t(std::min({record[4], record[12], record[20]}));
    rect.v1 = int32_t(std::max({record[4], record[12], record[20]}));
    if (p.n >= 3) gl_diag.precise_reprojections++;
    for (int k = 1; k + 1 < p.n; k++) {
        const int idx[3] = {0, k, k + 1};
        int32_t x[3], y[3], u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
        float colour[9];
        for (int i = 0; i < 3; i++) {
            const double* q = p.v[idx[i]];
            const double fx = q[0] / q[2], fy = q[1] / q[2];
            d.px[i] = float(fx);
            d.py[i] = float(fy);
            d.pz[i] = float(1.0 / q[2]);
            d.pu[i] = float(q[3]);
            d.pv[i] = float(q[4]);
            colour[3 * i] = float(q[5]);
            colour[3 * i + 1] = float(q[6]);
            colour[3 * i + 2] = float(q[7]);
            x[i] = int32_t(std::floor(fx));
            y[i] = int32_t(std::floor(fy));
        }
        d.precise_xy_on = 1;
        d.projected = 1;
        d.precise_depth_valid = perspective ? 1 : 0;
        d.aux_valid = 0;
        gl_submit_textured(x, y, u, v, colour, texpage, clut_x, clut_y, raw, blend, &rect);
        gl_clear_precise();
    }
    gl_clear_precise();
}

// The GPU hands its clamped textured polygons over here; a test may take them instead.
void projected_oversize(const ProjectedVertex* v, int page, int clut_x, int clut_y, int blend, int raw,
                        int perspective) {
    if (gl_seam.projected_oversize) {
        gl_seam.projected_oversize(v, page, clut_x, clut_y, blend, raw, perspective);
        return;
    }
    if (renderer_active_type() != 1) return;
    double record[24];
    for (int i = 0; i < 3; i++) {
        const double vals[kValues] = {v[i].x, v[i].y, v[i].w, v[i].u, v[i].v, v[i].r, v[i].g, v[i].b};
        std::copy(vals, vals + kValues, record + i * kValues);
    }
    gl_projected_oversize(record, uint16_t(page), uint16_t(clut_x), uint16_t(clut_y), raw, blend, perspective);
}
